// quorvane-cli: the enterprise search and the database tools, from a terminal.

#include "tools/cli/CommandLine.h"
#include "tools/cli/Commands.h"

#include "data/store/OutputFile.h"
#include "data/store/Sqlite.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTextStream>

#include <cstring>
#include <memory>

#ifndef Q_OS_WIN
#include <csignal>
#include <unistd.h>
#endif

namespace {

void printUsage(QTextStream &out)
{
    out << "Usage: quorvane-cli <command> [options]\n\n"
           "Commands:\n"
           "  search    search the enterprise database; the rows as CSV or an Excel file\n"
           "  report    save the enterprise list report of a search as PDF\n"
           "  convert   convert an original Jet 4.0 database into the program's store\n"
           "  index     build a store's search index (and ranks) ahead of their first use\n\n"
           "Run 'quorvane-cli <command> --help' for the options of a command.\n";
}

// Bytes that are not UTF-8 shown as \xHH, so that the user can find the name.
QString notUtf8Message(QByteArrayView argument)
{
    QString shown;
    for (qsizetype i = 0; i < argument.size();) {
        const auto lead = uchar(argument[i]);
        const qsizetype length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (i + length <= argument.size() && argument.sliced(i, length).isValidUtf8()) {
            shown += utf8Text(argument.sliced(i, length));
            i += length;
        } else {
            shown += QStringLiteral("\\x") +
                     QStringLiteral("%1").arg(lead, 2, 16, QLatin1Char('0')).toUpper();
            ++i;
        }
    }
    return QStringLiteral("参数“%1”不是有效的 UTF-8 文本；本程序只能按 UTF-8 使用文件名，"
                          "请先将该文件改名")
        .arg(shown);
}

#ifndef Q_OS_WIN
extern "C" void removeTemporariesAndExit(int signal)
{
    OutputFile::Temporary::removeAllNow();
    CommandLine::writeInterruptedNote();
    // The shell's convention: 128 plus the signal (130, 143, 129 for HUP).
    // A Jet reader dies with us, by the kernel's hand.
    ::_exit(128 + signal);
}

// Interrupted from the terminal, by a shutdown or by a closed terminal, a
// command leaves none of its temporary files behind (a converted store or
// a workbook being built).
void removeTemporariesOnInterrupt()
{
    struct sigaction action
    {};
    action.sa_handler = removeTemporariesAndExit;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}
#endif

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
#ifndef Q_OS_WIN
    removeTemporariesOnInterrupt();
#endif

    QTextStream out(stdout);
    QTextStream err(stderr);
    // Read here rather than through QCoreApplication::arguments(), which
    // drops a leading U+FEFF and turns bytes that are not UTF-8 into U+FFFD:
    // a criterion would lose its first character and a file name would name
    // another file, created or not found.
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        const QByteArrayView argument(argv[i]);
        if (!argument.isValidUtf8()) {
            err << "quorvane-cli: " << notUtf8Message(argument) << '\n';
            return ExitUsage;
        }
        arguments << utf8Text(argument);
    }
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
