/*
 * Gives every subcommand the same front: a parser with --help added last, messages on standard
 * error prefixed with "quorvane-cli <command>: ", the exit statuses from Commands.h, and the
 * opening of a store followed by a wait for its integrity check. A command adds its options to
 * parser(), calls parse(), and returns at once when parse gives a status. The interrupted note
 * lives in a fixed buffer shared by the whole process, so a signal handler can send the last note
 * set with a single write.
 */
#include "tools/cli/CommandLine.h"

#include "data/jet/Connection.h"
#include "data/search/SearchSession.h"
#include "data/store/DatabaseLocation.h"
#include "data/store/QuorvaneError.h"
#include "tools/cli/Commands.h"

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

CommandLine::CommandLine(const QString &command, const QString &description)
    : m_name(QStringLiteral("quorvane-cli ") + command), m_out(stdout), m_err(stderr)
{
    m_parser.setApplicationDescription(description);
}

std::optional<int> CommandLine::parse(const QStringList &arguments, Positionals positionals)
{
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("show this help"));
    m_parser.addOption(help);
    // QCommandLineParser::parse treats the first entry as the program's name and skips it, so the
    // name is put before arguments, which start after the command's name.
    if (!m_parser.parse(QStringList{m_name} + arguments))
        return usageError(m_parser.errorText());
    if (m_parser.isSet(help)) {
        m_out << m_parser.helpText();
        return ExitSuccess;
    }
    // With Refused, the first stray word is named, for example "unexpected argument 'x'".
    if (positionals == Positionals::Refused && !m_parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("unexpected argument '") +
                          m_parser.positionalArguments().first() + u'\'');
    return std::nullopt;
}

QTextStream &CommandLine::note()
{
    return m_err << m_name << ": ";
}

int CommandLine::usageError(const QString &message)
{
    note() << message << '\n';
    return ExitUsage;
}

int CommandLine::failure(const QuorvaneError &error)
{
    note() << error.message() << '\n';
    return ExitFailure;
}

namespace {

// The note an interruption writes, whole, with its command's name: a
// buffer filled outside the handler, and its length, set last.
char interruptedNote[1024];
std::atomic<size_t> interruptedNoteBytes{0};

} // namespace

void CommandLine::setInterruptedNote(const QString &note)
{
    // The length is zeroed before copying, so a handler that fires during the copy writes nothing
    // rather than a half-copied line.
    interruptedNoteBytes.store(0);
    if (note.isEmpty())
        return;
    const QByteArray line = (m_name + QStringLiteral(": ") + note + u'\n').toUtf8();
    // A line longer than the 1024-byte buffer is cut to the buffer's size.
    const size_t bytes = std::min(size_t(line.size()), sizeof interruptedNote);
    std::memcpy(interruptedNote, line.constData(), bytes);
    // The length is stored only after the bytes are in place, so a handler that reads a non-zero
    // length finds the whole line.
    interruptedNoteBytes.store(bytes);
}

void CommandLine::writeInterruptedNote()
{
#ifndef Q_OS_WIN
    const size_t bytes = interruptedNoteBytes.load();
    // Only ::write is used here, not the streams, because it may be called from a signal handler.
    // On Windows nothing is written.
    if (bytes > 0 && ::write(STDERR_FILENO, interruptedNote, bytes) < 0)
        return;
#endif
}

void CommandLine::openStore(Connection &connection, const QString &path)
{
    connection.setConnectionString(
        DatabaseLocation::connectionString(path, DatabaseLocation::password));
    connection.open();
    // The wait comes after open, since the check runs beside the opening. Without it, a command
    // could read a damaged store.
    connection.waitForIntegrityCheck();
}

void CommandLine::openStore(SearchSession &session, const QString &path)
{
    // A command answers once and exits: an index file made earlier from
    // this state of the store is used, but none is built for one answer.
    session.setSearchIndexBuilt(false);
    openStore(session.connection(), path);
}
