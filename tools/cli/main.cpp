// quorvane-cli: the enterprise search and the database tools, from a terminal.

#include "tools/cli/Commands.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTextStream>

#include <cstring>
#include <memory>

namespace {

void printUsage(QTextStream &out)
{
    out << "Usage: quorvane-cli <command> [options]\n\n"
           "Commands:\n"
           "  search    search the enterprise database; the rows as CSV or an Excel file\n"
           "  report    save the enterprise list report of a search as PDF\n"
           "  convert   convert an original Jet 4.0 database into the program's store\n"
           "  index     build a store's search index file ahead of its first use\n\n"
           "Run 'quorvane-cli <command> --help' for the options of a command.\n";
}

} // namespace

int main(int argc, char *argv[])
{
    // The report is laid out with the windows' fonts and so needs a GUI
    // application, though it shows nothing: without a display it runs on
    // Qt's offscreen platform.
    const bool report = argc > 1 && std::strcmp(argv[1], "report") == 0;
    if (report && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
        qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> app;
    if (report)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvane-cli"));

    QStringList arguments = QCoreApplication::arguments().mid(1);
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (arguments.isEmpty()) {
        printUsage(err);
        return ExitUsage;
    }
    const QString command = arguments.takeFirst();
    if (command == QLatin1String("search"))
        return runSearchCommand(arguments);
    if (command == QLatin1String("report"))
        return runReportCommand(arguments);
    if (command == QLatin1String("convert"))
        return runConvertCommand(arguments);
    if (command == QLatin1String("index"))
        return runIndexCommand(arguments);
    if (command == QLatin1String("--help") || command == QLatin1String("-h")) {
        printUsage(out);
        return ExitSuccess;
    }
    err << "quorvane-cli: unknown command '" << command << "'\n\n";
    printUsage(err);
    return ExitUsage;
}
