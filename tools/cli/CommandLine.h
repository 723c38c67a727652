#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <optional>

class Connection;
class SearchSession;
class QuorvaneError;

// What every subcommand does alike, so that they all answer the same way:
// their name before each message, --help, the exit status of a usage error
// or a failure, and the opening of the store they read.
class CommandLine final
{
public:
    // Whether the command takes words other than options.
    enum class Positionals { Refused, Allowed };

    CommandLine(const QString &command, const QString &description);

    QCommandLineParser &parser() { return m_parser; }
    QTextStream &out() { return m_out; }
    QTextStream &err() { return m_err; }

    // Parses the arguments after the command's name, once the command has
    // added its options (--help comes last in the help). The exit status
    // when the command line has ended the command, having printed why or
    // the help; nothing when the command goes on.
    std::optional<int> parse(const QStringList &arguments,
                             Positionals positionals = Positionals::Refused);

    // Starts a line on standard error with the command's name.
    QTextStream &note();
    // Prints the message as a line of note() and gives the status to exit with.
    int usageError(const QString &message);
    int failure(const QuorvaneError &error);

    // Opens the store at path and waits for the check of every page, which
    // runs beside the opening (unless this state of the store was found
    // whole before): a damaged store could otherwise answer with part of
    // its rows, and with success.
    static void openStore(Connection &connection, const QString &path);
    // The same for a search, whose index is then an index file's or none.
    static void openStore(SearchSession &session, const QString &path);

    // What an interruption (Ctrl+C, a shutdown, a closed terminal) says
    // about the output at this point, as a line of note(): "已中断，…".
    // Empty says nothing. Kept ready here, since the signal's handler may
    // only write bytes.
    void setInterruptedNote(const QString &note);
    // Writes the note last set, if any, to standard error; safe in a
    // signal's handler.
    static void writeInterruptedNote();

private:
    QString m_name; // "quorvane-cli <command>", as the messages and the help name it
    QTextStream m_out;
    QTextStream m_err;
    QCommandLineParser m_parser;
};
