#pragma once

#include "data/store/StoreIdentity.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <thread>

struct sqlite3;
struct sqlite3_stmt;

// Text from UTF-8 as it is stored. QString::fromUtf8 takes a leading
// U+FEFF for a byte-order mark and drops it; in a value or a criterion it
// is a character like any other.
QString utf8Text(QByteArrayView utf8);

// A small RAII layer over the SQLite C API. Errors become QuorvaneError.
class SqliteDatabase final
{
public:
    SqliteDatabase() = default;

    // Opens an existing file for reading only: never creates it, never
    // writes it and leaves no file beside it. The connection then reads one
    // state of the file for its whole life: it holds a read transaction, so
    // no writer can commit under it (see holdsSnapshot). A file with an
    // unfinished write (a hot journal, or a write-ahead log holding frames)
    // is refused, since reading it would give a half-applied state.
    static SqliteDatabase openReadOnly(const QString &path);
    // One more connection of the same kind to the file this one reads,
    // seeing the same state while this one holds its snapshot.
    SqliteDatabase openAnotherReader() const;
    // Opens (creating if needed) a file for writing, e.g. when building a store.
    static SqliteDatabase openForWriting(const QString &path);
    static SqliteDatabase openInMemory();

    sqlite3 *handle() const { return m_db.get(); }
    bool isValid() const { return m_db != nullptr; }
    explicit operator bool() const { return isValid(); }

    void exec(const QByteArray &sql);
    QString errorMessage() const;
    // The file's absolute path; empty for a database in memory.
    QString fileName() const;
    // Reads into from the file at offset, through SQLite's own handle of it
    // (another handle's closing would drop the locks SQLite holds); false
    // for a database in memory or when they cannot all be read.
    bool readFile(qint64 offset, std::span<char> into) const;

    // False when the read transaction of a read-only connection has ended
    // (SQLite ends it after some I/O errors): rows read from now on could
    // belong to another state of the file.
    bool holdsSnapshot() const;

private:
    struct Closer
    {
        void operator()(sqlite3 *db) const;
    };
    explicit SqliteDatabase(sqlite3 *db);
    static SqliteDatabase openReader(const QString &absolutePath, bool immutable);

    std::unique_ptr<sqlite3, Closer> m_db;
    bool m_snapshot = false;
};

class SqliteStatement final
{
public:
    SqliteStatement() = default;
    SqliteStatement(sqlite3 *db, const QByteArray &sql);

    sqlite3_stmt *handle() const { return m_stmt.get(); }
    bool isValid() const { return m_stmt != nullptr; }

    // The statement as it was prepared.
    QByteArray sqlText() const;

    // Returns true while a row is available.
    bool step();
    void reset();

    void bind(int index, qint64 value);
    void bind(int index, const QByteArray &utf8);
    void bind(int index, const QString &text);
    void bindNull(int index);

    int columnCount() const;
    QString columnName(int column) const;
    QStringList columnNames() const;
    bool isNull(int column) const;
    qint64 int64(int column) const;
    QString text(int column) const;
    // The raw UTF-8 bytes, valid until the next step or reset.
    QByteArray rawText(int column) const;

private:
    struct Finalizer
    {
        void operator()(sqlite3_stmt *stmt) const;
    };

    sqlite3 *m_db = nullptr;
    std::unique_ptr<sqlite3_stmt, Finalizer> m_stmt;
};

// What another thread reads the state a connection reads through, without
// waiting for the connection's users or making them wait: for a file, a
// connection of its own, opened while the shared one holds its snapshot, so
// that it sees the same state; a database in memory has no other connection,
// so the thread shares its handle, whose callers SQLite then serialises.
class SqliteReader final
{
public:
    // Throws QuorvaneError when the file cannot be opened again, when the
    // handle of a database in memory cannot be shared (SQLite built without
    // serialising a handle's callers), or, given the state the shared
    // connection reads, when the file at its path is no longer that file in
    // that state (another renamed over it, even a copy): opened by the
    // path, the connection of its own would read another store.
    explicit SqliteReader(std::shared_ptr<SqliteDatabase> shared,
                          const std::optional<StoreIdentity> &state = std::nullopt);

    sqlite3 *handle() const;
    // Whether the handle is the shared one: what is set on it reaches the
    // connection's other users.
    bool isShared() const { return !m_own.isValid(); }
    // The connection of its own; invalid when the handle is shared.
    const SqliteDatabase &own() const { return m_own; }

private:
    std::shared_ptr<SqliteDatabase> m_shared;
    SqliteDatabase m_own;
};

// While it lives, a statement the constructing thread runs on db fails with
// SQLite's "interrupted" soon after stop is raised: SQLite asks every few
// thousand of its steps. Other threads sharing the handle run on undisturbed.
// Unlike sqlite3_interrupt(), it can be raised before the statement starts
// and by a thread that must not touch the handle.
class SqliteInterruption final
{
public:
    SqliteInterruption(sqlite3 *db, const std::atomic<bool> &stop);
    ~SqliteInterruption();
    SqliteInterruption(const SqliteInterruption &) = delete;
    SqliteInterruption &operator=(const SqliteInterruption &) = delete;

private:
    static int stopRequested(void *interruption);

    sqlite3 *m_db;
    const std::atomic<bool> &m_stop;
    std::thread::id m_thread;
};
