#pragma once

#include "data/store/Sqlite.h"

#include <QByteArray>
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

// Told, while a file that has to be read whole loads, how many rows are in
// and how many the table claims; returning false abandons the load.
using LoadProgress = std::function<bool(qint64 done, qint64 total)>;

// The first bytes of a database file and its size, read before its kind is
// told, so that a file that cannot be read is named as such.
struct DatabaseFileHead
{
    QByteArray header;
    qint64 size = 0;

    // Throws QuorvaneError when the file exists and cannot be read.
    static DatabaseFileHead read(const QString &path);
};

// Opens the product's SQLite store at path for reading, checking first that
// the file is as long as its header says and that it holds the table 外商.
// Throws QuorvaneError naming the file and the cause.
SqliteDatabase openSqliteStore(const QString &path, const DatabaseFileHead &head);
