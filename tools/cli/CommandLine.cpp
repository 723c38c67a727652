#include "tools/cli/CommandLine.h"

#include "data/jet/Connection.h"
#include "data/search/SearchSession.h"
#include "data/store/DatabaseLocation.h"
#include "data/store/QuorvaneError.h"
#include "tools/cli/Commands.h"

#include <cstdio>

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
    if (!m_parser.parse(QStringList{m_name} + arguments))
        return usageError(m_parser.errorText());
    if (m_parser.isSet(help)) {
        m_out << m_parser.helpText();
        return ExitSuccess;
    }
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

void CommandLine::openStore(Connection &connection, const QString &path)
{
    connection.setConnectionString(
        DatabaseLocation::connectionString(path, DatabaseLocation::password));
    connection.open();
    connection.waitForIntegrityCheck();
}

void CommandLine::openStore(SearchSession &session, const QString &path)
{
    // A command answers once and exits: an index file made earlier from
    // this state of the store is used, but none is built for one answer.
    session.setSearchIndexBuilt(false);
    openStore(session.connection(), path);
}
