#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

class SqliteDatabase;

// Which state of which store file something was made from (the search
// index, the record of a clean check): the file's size, modification time,
// inode and device, and what the file itself says of its changes (SQLite's
// file change counter and schema cookie; for a Jet file, which keeps no such
// counter, a checksum of its first page). Written as it is into files, so
// its layout is fixed.
struct StoreIdentity
{
    enum Kind : quint32 { SqliteStore = 1, JetFile = 2 };

    quint64 size = 0;
    qint64 modifiedNs = 0;
    quint64 inode = 0;
    quint64 device = 0;
    quint32 kind = 0;
    quint32 changeCounter = 0; // Jet: CRC-32 of the first page
    quint32 schemaCookie = 0;
    quint32 reserved = 0;

    bool operator==(const StoreIdentity &) const = default;

    // The file's size, modification time, inode and device as they are now;
    // nothing when path is not a regular file.
    static std::optional<StoreIdentity> ofFile(const QString &path);
    // All of it, for the store at path just opened as db. An SQLite store's
    // header is read through db's own file handle: opening and closing one
    // of ours would drop the locks SQLite holds on the file. Nothing when it
    // cannot be told for sure: the file cannot be read, or is an SQLite
    // store in WAL mode, whose changes may lie in another file.
    static std::optional<StoreIdentity> of(const QString &path, const SqliteDatabase &db);
    // Whether two identities name the same file in the same state as far
    // as ofFile() tells.
    bool sameFile(const StoreIdentity &other) const;
};

static_assert(sizeof(StoreIdentity) == 48, "written into files as it is");
