/*
 * Implements the convert subcommand. It reads a source path, a target path and an optional
 * password, and converts the Jet database's table into the store through convertJetDatabase. It
 * then tries to write the new store's search index. ProgressBar shows progress only when standard
 * error is a terminal, and it is fed through the loader's progress handler. A failed conversion
 * ends the command with the failure status, while a failed index only adds a note.
 */
#include "tools/cli/Commands.h"

#include "data/jet/JetConvert.h"
#include "data/store/DatabaseLocation.h"
#include "data/store/QuorvaneError.h"
#include "tools/cli/CommandLine.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <optional>

#ifdef Q_OS_WIN
#include <io.h>
// Windows names these POSIX-style calls with a leading underscore, so these two macros map the
// names used below onto them.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {

// A bar on the terminal, redrawn in place only when it changes, so that a
// large table does not flood a slow terminal.
class ProgressBar final
{
public:
    explicit ProgressBar(QTextStream &err) : m_err(err) {}
    ~ProgressBar() { finish(); }

    bool update(qint64 done, qint64 total)
    {
        // The product is taken in qint64 before dividing, so a large table cannot overflow it: 250
        // of 1000 rows gives 25. A total of 0 gives 0 rather than dividing by zero.
        const int percent = total > 0 ? int(done * 100 / total) : 0;
        // An unchanged percent skips the redraw, except when done equals total, so the final count
        // is always drawn. Every path returns true.
        if (percent == m_percent && done != total)
            return true;
        m_percent = percent;
        // With a width of 30, 25 percent gives 7 '#' and 23 spaces, since 25 * 30 / 100 truncates
        // to 7.
        const int filled = percent * width / 100;
        // The leading "\r" returns to the start of the line, so each draw overwrites the last one
        // instead of adding a line.
        m_err << "\rconverting [" << QString(filled, QLatin1Char('#'))
              << QString(width - filled, QLatin1Char(' ')) << "] " << qSetFieldWidth(3) << percent
              << qSetFieldWidth(0) << "%  " << done << '/' << total << " rows";
        m_err.flush();
        m_drawn = true;
        return true;
    }

    void finish()
    {
        // A newline is written only after a drawn bar, so the next message starts below it.
        // Clearing m_drawn keeps the destructor's second call from adding another newline.
        if (m_drawn)
            m_err << '\n';
        m_err.flush();
        m_drawn = false;
    }

private:
    static constexpr int width = 30;
    QTextStream &m_err;
    // Starts at -1, which no real percent equals, so the first update always draws.
    int m_percent = -1;
    bool m_drawn = false;
};

} // namespace

int runConvertCommand(const QStringList &arguments)
{
    CommandLine command(
        QStringLiteral("convert"),
        QStringLiteral("Convert the table 外商 of an original Jet 4.0 (Access) database into "
                       "the program's own store, written as a whole or not at all."));
    QCommandLineParser &parser = command.parser();
    parser.addPositionalArgument(QStringLiteral("source"), QStringLiteral("the Jet 4.0 database"));
    parser.addPositionalArgument(QStringLiteral("target"),
                                 QStringLiteral("the store to write (replaced if it exists)"));
    const QCommandLineOption password(
        QStringLiteral("password"),
        QStringLiteral("the database password (default: the product's own)"),
        QStringLiteral("text"), DatabaseLocation::password);
    parser.addOption(password);
    if (const std::optional<int> done = command.parse(arguments, CommandLine::Positionals::Allowed))
        return *done;
    const QStringList files = parser.positionalArguments();
    // Exactly two positionals are needed. The message and then the help go to standard error, and
    // the usage status is returned.
    if (files.size() != 2) {
        // The message already ends in '\n' and usageError adds one more, so a blank line separates
        // it from the help that follows.
        const int status = command.usageError(QStringLiteral("expected SOURCE and TARGET\n"));
        command.err() << parser.helpText();
        return status;
    }

    ProgressBar bar(command.err());
    JetLoader::ProgressHandler progress;
    // When standard error is not a terminal, the handler stays empty, so redirected output gets no
    // "\r" redraws.
    if (isatty(fileno(stderr)))
        progress = [&bar](qint64 done, qint64 total) { return bar.update(done, total); };
    try {
        const JetConversion result =
            convertJetDatabase(files[0], files[1], parser.value(password), progress);
        // The bar is finished before the summary, so the note starts on a line of its own.
        bar.finish();
        command.note() << result.rows << " rows, " << result.columns.size()
                       << " columns written to " << QDir::toNativeSeparators(files[1]) << '\n';
        // The new store's search index, for an instant first search.
        try {
            // An empty output names the user's cache. The store is opened again for this, and its
            // errors are caught separately so the converted store still counts as success.
            writeStoreIndex(files[1], QString());
        } catch (const QuorvaneError &error) {
            command.note() << "no search index written: " << error.message() << '\n';
        }
    } catch (const QuorvaneError &error) {
        bar.finish();
        return command.failure(error);
    }
    return ExitSuccess;
}
