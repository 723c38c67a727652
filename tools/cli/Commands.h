#pragma once

#include <QStringList>

// Exit statuses shared by every subcommand.
enum ExitStatus { ExitSuccess = 0, ExitFailure = 1, ExitUsage = 2 };

// Each takes the arguments after the subcommand's name.
int runSearchCommand(const QStringList &arguments);
int runConvertCommand(const QStringList &arguments);
int runIndexCommand(const QStringList &arguments);

// Builds the search index of the store at storePath and writes it to output
// (the user's cache when empty); returns the file written. Throws QuorvaneError.
QString writeStoreIndex(const QString &storePath, const QString &output);
// Needs a QApplication: the report is laid out with the windows' fonts.
int runReportCommand(const QStringList &arguments);
