#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <future>
#include <optional>

class SqliteDatabase;

// Which state of which store file something was made from (the search
// index, a column's ranks, the record of a clean check): the file's size,
// modification time, inode and device, what the file itself says of its
// changes (SQLite's file change counter and schema cookie; for a Jet file,
// which keeps no such counter, a checksum of its first page), and a
// checksum of its every byte. Written as it is into files, so its layout is
// fixed.
//
// A file made from a store stands for what the store holds, not for where
// it lies: an installer's copy of a store (another inode, device and time)
// uses the files made from the original. So files are matched on what
// tells the content: the size, the kind, the file's own counters (told at
// once when a store is opened: the quick match) and the checksum of every
// byte, which takes a read of the whole file, made in the background after
// the opening (IntegrityCheck). A file is trusted on the quick match until
// then, and used after only if its content is the store's. The time, inode
// and device are recorded and tell only whether a file open here changed
// under the program's hands (sameFile).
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
    // CRC-32C of every byte of the file; 0 while not read (a checksum of 0
    // is kept as 1).
    quint32 content = 0;

    bool operator==(const StoreIdentity &) const = default;

    // The file's size, modification time, inode and device as they are now;
    // nothing when path is not a regular file.
    static std::optional<StoreIdentity> ofFile(const QString &path);
    // All of it but the content, for the store at path just opened as db.
    // An SQLite store's header is read through db's own file handle: opening
    // and closing one of ours would drop the locks SQLite holds on the file.
    // Nothing when it cannot be told for sure: the file cannot be read, or
    // is an SQLite store in WAL mode, whose changes may lie in another file.
    static std::optional<StoreIdentity> of(const QString &path, const SqliteDatabase &db);
    // This identity with the content of the file at path, read whole: for an
    // SQLite store through the handle of reader, a connection to it of the
    // program's own (for the same reason as above), for a Jet file by the
    // path. Nothing when the file is no longer in this state before or after
    // the read (replaced, changed, cut), cannot be read whole, or stop is
    // raised meanwhile.
    std::optional<StoreIdentity> withContent(const QString &path, const SqliteDatabase &reader,
                                             const std::atomic<bool> &stop) const;

    // Whether two identities name the same file in the same state as far
    // as ofFile() tells: nothing was written to it or renamed over it.
    bool sameFile(const StoreIdentity &other) const;
    // Whether they agree on what tells the content without reading it: the
    // size, the kind, the change counter and the schema cookie (a Jet
    // file's first page). Not where the file lies nor when it was written:
    // a copy matches its original.
    bool matchesQuickly(const StoreIdentity &other) const;
    // Whether a file that says it was made from the store in the state made
    // may stand for the store in this state: the quick match, and once this
    // state's content is known, the same content.
    bool admits(const StoreIdentity &made) const;
};

static_assert(sizeof(StoreIdentity) == 48, "written into files as it is");

// What the read of an open store's every byte found, for whoever makes or
// uses files made from the store, on any thread and for as long as they
// like: the store's identity with its content. Made by IntegrityCheck.
class StoreContent final
{
public:
    // Of no store: known at once, and nothing.
    StoreContent() = default;
    explicit StoreContent(std::shared_future<std::optional<StoreIdentity>> read);

    // Whether the read has ended.
    bool isKnown() const;
    // The identity with its content, once the read has ended (waiting for
    // it, or until stop is raised): nothing when the file could not be read
    // whole or changed meanwhile, when the read was stopped, or when there
    // is no store; no file made from the store is written then.
    std::optional<StoreIdentity> wait(const std::atomic<bool> *stop = nullptr) const;

private:
    std::shared_future<std::optional<StoreIdentity>> m_read;
};
