/*
 * Implements the report subcommand. It takes the search criteria and a --pdf target, runs the
 * search over the store, and writes the enterprise list report of the rows through
 * TfrmQRep::writePdf. Every usage error is found before the store is opened, except an unknown
 * filter column, which needs the open store's table.
 */
#include "tools/cli/Commands.h"

#include "data/jet/Connection.h"
#include "data/search/Query.h"
#include "data/search/Search.h"
#include "data/search/SearchSession.h"
#include "data/store/QuorvaneError.h"
#include "tools/cli/CommandLine.h"
#include "tools/cli/CriteriaOptions.h"
#include "views/QRepFrm.h"

#include <QCommandLineParser>
#include <QTextStream>

#include <optional>

int runReportCommand(const QStringList &arguments)
{
    CommandLine command(
        QStringLiteral("report"),
        QStringLiteral("Search the enterprise database and save the enterprise list report of "
                       "the result as PDF, the same as the print preview's 导出PDF. Needs no "
                       "display."));
    QCommandLineParser &parser = command.parser();
    const CriteriaOptions criteriaOptions;
    const QCommandLineOption pdf(QStringLiteral("pdf"),
                                 QStringLiteral("the PDF file to write, whole or not at all"),
                                 QStringLiteral("file"));
    criteriaOptions.addTo(parser);
    parser.addOption(pdf);
    // Positionals keep the default Refused, so any word that is not an option is a usage error.
    if (const std::optional<int> done = command.parse(arguments))
        return *done;
    if (!parser.isSet(pdf))
        return command.usageError(QStringLiteral("--pdf FILE is needed"));
    const SearchCriteria criteria = criteriaOptions.criteria(parser);
    if (const QString wrong = criteriaOptions.filterError(parser); !wrong.isEmpty())
        return command.usageError(wrong);
    // A search with no criterion at all is refused rather than reporting every row.
    if (!criteria.hasAny())
        return command.usageError(QStringLiteral("no criterion given"));

    try {
        Connection connection;
        SearchSession session(connection);
        // The SearchSession overload is used, so the search builds no index of its own and uses an
        // index file only if one exists.
        CommandLine::openStore(session, criteriaOptions.databasePath(parser));
        if (const QString unknown = CriteriaOptions::unknownFilterColumn(criteria, connection);
            !unknown.isEmpty())
            return command.usageError(unknown);
        Query rows(&connection);
        const std::optional<qint64> total = runSearch(session, rows, criteria);
        // The PDF is written from the rows the search left in the query.
        TfrmQRep::writePdf(&rows, parser.value(pdf));
        // The total is printed only when runSearch gives a non-negative count, and it goes to
        // standard error, so standard output stays empty.
        if (total && *total >= 0)
            command.err() << totalText(*total) << '\n';
    } catch (const QuorvaneError &error) {
        return command.failure(error);
    }
    return ExitSuccess;
}
