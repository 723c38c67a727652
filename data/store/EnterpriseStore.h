#pragma once

#include "data/store/Sqlite.h"

#include <QString>

#include <functional>

// What a database file is, told by its first bytes alone.
enum class DatabaseFileKind {
    Missing,
    Empty,
    Sqlite,
    Jet4,
    Jet3,
    Accdb,    // Access 2007 and later
    NotAFile, // a directory, a FIFO, a device: never opened, which could block
    NotADatabase,
};

DatabaseFileKind detectDatabaseFile(const QString &path);

// Why a file of this kind cannot be read (missing, empty, Jet 3, ACCDB,
// not a file, not a database), naming it and what it is; empty for the kinds that can be opened.
QString databaseFileProblem(const QString &path, DatabaseFileKind kind);

// Opens the enterprise database at path for reading, whatever its kind,
// as an SQLite handle on which the table 外商 can be queried. Checks the
// password where the file carries one. Throws QuorvaneError with a message
// naming the file and the cause. The file is never modified.
// Told, while a file that has to be read whole loads, how many rows are in
// and how many the table claims; returning false abandons the load.
using LoadProgress = std::function<bool(qint64 done, qint64 total)>;

SqliteDatabase openEnterpriseStore(const QString &path, const QString &password,
                                   const LoadProgress &progress = {});

// Reads a Jet 4.0 file into an SQLite database held in memory.
SqliteDatabase openJetStore(const QString &path, const QString &password,
                            const LoadProgress &progress = {});
