#include "tools/cli/Commands.h"

#include "data/export/TableExport.h"
#include "data/search/Query.h"
#include "data/search/Search.h"
#include "data/store/Connection.h"
#include "data/store/QuorvaneError.h"
#include "tools/cli/CommandLine.h"
#include "tools/cli/CriteriaOptions.h"

#include <QCommandLineParser>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <optional>

int runSearchCommand(const QStringList &arguments)
{
    CommandLine command(
        QStringLiteral("search"),
        QStringLiteral("Search the enterprise database. Prints the rows as CSV on standard "
                       "output, or writes them to a CSV or Excel file, and the total on "
                       "standard error."));
    QCommandLineParser &parser = command.parser();
    const CriteriaOptions criteriaOptions;
    const QCommandLineOption sql(
        QStringLiteral("sql"), QStringLiteral("print the two statements instead of running them"));
    const QCommandLineOption format(
        QStringLiteral("format"),
        QStringLiteral("csv or xlsx (default: by the suffix of --output, else csv)"),
        QStringLiteral("format"));
    const QCommandLineOption output(
        QStringList{QStringLiteral("o"), QStringLiteral("output")},
        QStringLiteral("write the rows to this file, whole or not at all, instead of standard "
                       "output (CSV there is UTF-8 with a byte-order mark and CRLF line ends)"),
        QStringLiteral("file"));
    criteriaOptions.addTo(parser);
    parser.addOptions({format, output, sql});
    if (const std::optional<int> done = command.parse(arguments))
        return *done;

    const SearchCriteria criteria = criteriaOptions.criteria(parser);
    const QString outputFile = parser.value(output);
    TableExport::Format fileFormat = TableExport::formatForFile(outputFile);
    if (parser.isSet(format)) {
        const QString name = parser.value(format).toLower();
        if (name != QLatin1String("csv") && name != QLatin1String("xlsx"))
            return command.usageError(QStringLiteral("unknown format '") + parser.value(format) +
                                      QStringLiteral("' (csv or xlsx)"));
        fileFormat =
            name == QLatin1String("xlsx") ? TableExport::Format::Xlsx : TableExport::Format::Csv;
    }
    if (fileFormat == TableExport::Format::Xlsx && outputFile.isEmpty())
        return command.usageError(QStringLiteral("xlsx needs --output FILE"));
    if (parser.isSet(sql)) {
        const auto statements = BuildSearchStatement(criteria);
        if (!statements)
            return command.usageError(QStringLiteral("no criterion given"));
        command.out() << statements->rows << '\n' << statements->count << '\n';
        return ExitSuccess;
    }
    if (!criteria.hasAny())
        return command.usageError(QStringLiteral("no criterion given"));

    const QString path = criteriaOptions.databasePath(parser);
    try {
        Connection connection;
        // The rows come straight from SQLite: an index built beside them
        // would only take processor time.
        connection.setSearchIndexEnabled(false);
        CommandLine::openStore(connection, path);
        const auto statements = BuildSearchStatement(criteria);
        Query count(&connection);
        count.setSql(statements->count);
        // The rows go out as the statement gives them, in one pass. A
        // workbook has a limit: the count comes first, so that too many rows
        // are refused before any is written.
        TableExport::Source rows = TableExport::fromStatement(connection, statements->rows);
        if (!outputFile.isEmpty() && fileFormat == TableExport::Format::Xlsx) {
            count.open();
            rows.rows = count.firstValueAsInteger();
        }
        if (outputFile.isEmpty()) {
            QFile standardOutput;
            if (!standardOutput.open(stdout, QIODevice::WriteOnly))
                throw QuorvaneError(standardOutput.errorString());
            TableExport::writeCsv(rows, &standardOutput, {.byteOrderMark = false, .crlf = false});
        } else {
            TableExport::exportTable(rows, outputFile, fileFormat);
        }
        if (!count.isOpen())
            count.open();
        const qint64 total = count.firstValueAsInteger();
        if (total >= 0)
            command.err() << totalText(total) << '\n';
    } catch (const QuorvaneError &error) {
        return command.failure(error);
    }
    return ExitSuccess;
}
