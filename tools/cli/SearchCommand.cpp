#include "tools/cli/Commands.h"

#include "data/store/Connection.h"
#include "data/store/DatabaseLocation.h"
#include "data/search/Query.h"
#include "data/store/QuorvaneError.h"
#include "data/search/Search.h"
#include "data/export/TableExport.h"
#include "tools/cli/CriteriaOptions.h"

#include <QCommandLineParser>
#include <QFile>
#include <QTextStream>

#include <cstdio>

int runSearchCommand(const QStringList &arguments)
{
    QTextStream out(stdout);
    QTextStream err(stderr);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Search the enterprise database. Prints the rows as CSV on standard "
                       "output, or writes them to a CSV or Excel file, and the total on "
                       "standard error."));
    const CriteriaOptions criteriaOptions;
    const QCommandLineOption sql(
        QStringLiteral("sql"), QStringLiteral("print the two statements instead of running them"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("show this help"));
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
    parser.addOptions({format, output, sql, help});

    if (!parser.parse(QStringList{QStringLiteral("quorvane-cli search")} + arguments)) {
        err << "quorvane-cli search: " << parser.errorText() << '\n';
        return ExitUsage;
    }
    if (parser.isSet(help)) {
        out << parser.helpText();
        return ExitSuccess;
    }
    if (!parser.positionalArguments().isEmpty()) {
        err << "quorvane-cli search: unexpected argument '" << parser.positionalArguments().first()
            << "'\n";
        return ExitUsage;
    }

    const SearchCriteria criteria = criteriaOptions.criteria(parser);
    const QString outputFile = parser.value(output);
    TableExport::Format fileFormat = TableExport::formatForFile(outputFile);
    if (parser.isSet(format)) {
        const QString name = parser.value(format).toLower();
        if (name != QLatin1String("csv") && name != QLatin1String("xlsx")) {
            err << "quorvane-cli search: unknown format '" << parser.value(format)
                << "' (csv or xlsx)\n";
            return ExitUsage;
        }
        fileFormat =
            name == QLatin1String("xlsx") ? TableExport::Format::Xlsx : TableExport::Format::Csv;
    }
    if (fileFormat == TableExport::Format::Xlsx && outputFile.isEmpty()) {
        err << "quorvane-cli search: xlsx needs --output FILE\n";
        return ExitUsage;
    }
    if (parser.isSet(sql)) {
        const auto statements = BuildSearchStatement(criteria);
        if (!statements) {
            err << "quorvane-cli search: no criterion given\n";
            return ExitUsage;
        }
        out << statements->rows << '\n' << statements->count << '\n';
        return ExitSuccess;
    }
    if (!criteria.hasAny()) {
        err << "quorvane-cli search: no criterion given\n";
        return ExitUsage;
    }

    const QString path = criteriaOptions.databasePath(parser);
    try {
        Connection connection;
        connection.setConnectionString(
            DatabaseLocation::connectionString(path, DatabaseLocation::password));
        connection.open();
        // The check of every page runs beside the opening; a damaged store
        // could otherwise print fewer rows than it holds, with success.
        connection.waitForIntegrityCheck();
        // The rows go out as the statement gives them, in one pass.
        const auto statements = BuildSearchStatement(criteria);
        const TableExport::Source rows = TableExport::fromStatement(connection, statements->rows);
        if (outputFile.isEmpty()) {
            QFile standardOutput;
            if (!standardOutput.open(stdout, QIODevice::WriteOnly))
                throw QuorvaneError(standardOutput.errorString());
            TableExport::writeCsv(rows, &standardOutput, {.byteOrderMark = false, .crlf = false});
        } else {
            TableExport::exportTable(rows, outputFile, fileFormat);
        }
        Query count(&connection);
        count.setSql(statements->count);
        count.open();
        const qint64 total = count.firstValueAsInteger();
        if (total >= 0)
            err << totalText(total) << '\n';
    } catch (const QuorvaneError &error) {
        err << "quorvane-cli search: " << error.message() << '\n';
        return ExitFailure;
    }
    return ExitSuccess;
}
