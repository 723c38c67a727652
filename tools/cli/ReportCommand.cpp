#include "tools/cli/Commands.h"

#include "data/store/Connection.h"
#include "data/store/DatabaseLocation.h"
#include "data/search/Query.h"
#include "data/store/QuorvaneError.h"
#include "data/search/Search.h"
#include "tools/cli/CriteriaOptions.h"
#include "views/QRepFrm.h"

#include <QCommandLineParser>
#include <QTextStream>

int runReportCommand(const QStringList &arguments)
{
    QTextStream out(stdout);
    QTextStream err(stderr);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Search the enterprise database and save the enterprise list report of "
                       "the result as PDF, the same as the print preview's 导出PDF. Needs no "
                       "display."));
    const CriteriaOptions criteriaOptions;
    const QCommandLineOption pdf(QStringLiteral("pdf"),
                                 QStringLiteral("the PDF file to write, whole or not at all"),
                                 QStringLiteral("file"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("show this help"));
    criteriaOptions.addTo(parser);
    parser.addOptions({pdf, help});

    if (!parser.parse(QStringList{QStringLiteral("quorvane-cli report")} + arguments)) {
        err << "quorvane-cli report: " << parser.errorText() << '\n';
        return ExitUsage;
    }
    if (parser.isSet(help)) {
        out << parser.helpText();
        return ExitSuccess;
    }
    if (!parser.positionalArguments().isEmpty()) {
        err << "quorvane-cli report: unexpected argument '" << parser.positionalArguments().first()
            << "'\n";
        return ExitUsage;
    }
    if (!parser.isSet(pdf)) {
        err << "quorvane-cli report: --pdf FILE is needed\n";
        return ExitUsage;
    }
    const SearchCriteria criteria = criteriaOptions.criteria(parser);
    if (!criteria.hasAny()) {
        err << "quorvane-cli report: no criterion given\n";
        return ExitUsage;
    }

    try {
        Connection connection;
        connection.setConnectionString(DatabaseLocation::connectionString(
            criteriaOptions.databasePath(parser), DatabaseLocation::password));
        connection.open();
        // A damaged store must not give a report of part of its rows.
        connection.waitForIntegrityCheck();
        Query rows(&connection);
        const std::optional<qint64> total = runSearch(connection, rows, criteria);
        TfrmQRep::writePdf(&rows, parser.value(pdf));
        if (total && *total >= 0)
            err << totalText(*total) << '\n';
    } catch (const QuorvaneError &error) {
        err << "quorvane-cli report: " << error.message() << '\n';
        return ExitFailure;
    }
    return ExitSuccess;
}
