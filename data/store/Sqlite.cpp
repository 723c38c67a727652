#include "data/store/Sqlite.h"

#include "data/store/FileMessages.h"
#include "data/store/QuorvaneError.h"
#include "data/store/StoreIdentity.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sqlite3.h>

namespace {

QString sqliteMessage(sqlite3 *db)
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
}

// Damage may lie in pages that only a search reaches, long after the store
// opened; the user must then still learn which file is at fault and why.
QString statementFailure(sqlite3 *db, int rc)
{
    const QString message = sqliteMessage(db);
    const char *name = sqlite3_db_filename(db, "main");
    const QString file = QString::fromUtf8(name ? name : "");
    if (rc == SQLITE_READONLY_ROLLBACK)
        return FileMessages::unfinishedWrite(file, file + QStringLiteral("-journal"));
    if ((rc & 0xFF) == SQLITE_BUSY && !file.isEmpty())
        return FileMessages::busy(file);
    // A stored value longer than SQLite allows was never written by it: the
    // record's header is damaged.
    const bool damaged = (rc & 0xFF) == SQLITE_CORRUPT || (rc & 0xFF) == SQLITE_NOTADB ||
                         rc == SQLITE_IOERR_SHORT_READ ||
                         ((rc & 0xFF) == SQLITE_TOOBIG && !file.isEmpty());
    if (damaged)
        return FileMessages::damaged(file, message);
    if ((rc & 0xFF) == SQLITE_IOERR)
        return FileMessages::accessFailed(file, message);
    return message;
}

// The first bytes of a write-ahead log; frames follow.
constexpr qint64 walHeaderSize = 32;
// A writer's commit holds readers off for a moment.
constexpr int lockWaitMs = 5000;
// SQLite's steps between two looks at an interruption's flag: a few
// microseconds of work, too few for anyone to wait on, and the look itself
// costs a small fraction of them.
constexpr int interruptionCheckSteps = 1000;

// Bytes 18 and 19 of the header are 2 for a file in write-ahead-log format.
bool isWalFormat(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(20);
    return header.size() == 20 && (header[18] == 2 || header[19] == 2);
}

} // namespace

void SqliteDatabase::Closer::operator()(sqlite3 *db) const
{
    sqlite3_close_v2(db);
}

QString utf8Text(QByteArrayView utf8)
{
    static constexpr char byteOrderMark[] = "\xEF\xBB\xBF";
    if (!utf8.startsWith(byteOrderMark))
        return QString::fromUtf8(utf8);
    return QChar(0xFEFF) + QString::fromUtf8(utf8.sliced(3));
}

SqliteDatabase::SqliteDatabase(sqlite3 *db) : m_db(db) {}

static sqlite3 *openOrThrow(const QByteArray &name, int flags)
{
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(name.constData(), &db, flags | SQLITE_OPEN_URI, nullptr);
    if (rc != SQLITE_OK) {
        const QString message = sqliteMessage(db);
        sqlite3_close_v2(db);
        throw QuorvaneError(message);
    }
    sqlite3_extended_result_codes(db, 1);
    return db;
}

SqliteDatabase SqliteDatabase::openReadOnly(const QString &path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QFileInfo log(absolute + QStringLiteral("-wal"));
    if (log.exists() && log.size() > walHeaderSize)
        throw QuorvaneError(FileMessages::unfinishedWrite(absolute, log.absoluteFilePath()));

    // SQLite reads a file in write-ahead-log format only through a
    // shared-memory file it would create beside it. With no frames in the
    // log the file alone holds every row, and immutable=1 reads it so, with
    // no file and no lock. Such a file is read without a snapshot's guard.
    return openReader(absolute, log.exists() || isWalFormat(absolute));
}

SqliteDatabase SqliteDatabase::openAnotherReader() const
{
    // No header is read here: closing any descriptor of the file would drop
    // the locks this process holds on it, ours included (POSIX locks belong
    // to the process, not to the descriptor).
    return openReader(fileName(), !m_snapshot);
}

SqliteDatabase SqliteDatabase::openReader(const QString &absolute, bool immutable)
{
    QUrl url = QUrl::fromLocalFile(absolute);
    url.setQuery(immutable ? QStringLiteral("mode=ro&immutable=1") : QStringLiteral("mode=ro"));
    SqliteDatabase db(openOrThrow(url.toEncoded(), SQLITE_OPEN_READONLY));
    if (immutable)
        return db;

    // A read transaction held for the connection's life keeps a shared lock
    // (fcntl only; no file is created in rollback-journal mode): no writer
    // can commit in place while we read, a file renamed over ours leaves our
    // open file as it was, and rows fetched late come from the same state as
    // the search that found them. SQLite reports a hot journal here itself.
    sqlite3_busy_timeout(db.handle(), lockWaitMs);
    db.exec("BEGIN");
    SqliteStatement first(db.handle(), "SELECT count(*) FROM sqlite_master");
    first.step();
    db.m_snapshot = true;
    return db;
}

SqliteDatabase SqliteDatabase::openForWriting(const QString &path)
{
    QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    return SqliteDatabase(openOrThrow(url.toEncoded(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
}

SqliteDatabase SqliteDatabase::openInMemory()
{
    return SqliteDatabase(openOrThrow(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
}

void SqliteDatabase::exec(const QByteArray &sql)
{
    char *error = nullptr;
    const int rc = sqlite3_exec(handle(), sql.constData(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const QString message = rc == SQLITE_READONLY_ROLLBACK ? statementFailure(handle(), rc)
                                : error                        ? QString::fromUtf8(error)
                                                               : errorMessage();
        sqlite3_free(error);
        throw QuorvaneError(message);
    }
}

QString SqliteDatabase::fileName() const
{
    const char *name = m_db ? sqlite3_db_filename(m_db.get(), "main") : nullptr;
    return QString::fromUtf8(name ? name : "");
}

bool SqliteDatabase::readFile(qint64 offset, std::span<char> into) const
{
    sqlite3_file *file = nullptr;
    if (!m_db ||
        sqlite3_file_control(m_db.get(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        !file || !file->pMethods)
        return false;
    // A read reaching past the end is short (SQLITE_IOERR_SHORT_READ): false.
    return file->pMethods->xRead(file, into.data(), int(into.size()), offset) == SQLITE_OK;
}

bool SqliteDatabase::holdsSnapshot() const
{
    return !m_snapshot || (m_db && sqlite3_get_autocommit(m_db.get()) == 0);
}

QString SqliteDatabase::errorMessage() const
{
    return sqliteMessage(handle());
}

void SqliteStatement::Finalizer::operator()(sqlite3_stmt *stmt) const
{
    sqlite3_finalize(stmt);
}

SqliteStatement::SqliteStatement(sqlite3 *db, const QByteArray &sql) : m_db(db)
{
    // SQLite reads a statement only up to a NUL: what it would run is not
    // what was written.
    if (sql.contains('\0'))
        throw QuorvaneError(QStringLiteral("语句中含有空字符（U+0000），无法执行"));
    sqlite3_stmt *stmt = nullptr;
    const char *tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        throw QuorvaneError(statementFailure(db, rc));
    }
    if (!stmt) // only white space or a comment
        throw QuorvaneError(QStringLiteral("语句为空"));
    m_stmt.reset(stmt);

    // Whatever follows the first statement would be silently ignored.
    const char *end = sql.constData() + sql.size();
    while (tail && tail < end) {
        sqlite3_stmt *next = nullptr;
        const char *rest = tail;
        const int restRc = sqlite3_prepare_v2(db, rest, int(end - rest), &next, &tail);
        const bool more = restRc != SQLITE_OK || next != nullptr || tail == rest;
        sqlite3_finalize(next);
        if (more)
            throw QuorvaneError(QStringLiteral("一次只能执行一条语句"));
    }
}

QByteArray SqliteStatement::sqlText() const
{
    return QByteArray(sqlite3_sql(handle()));
}

bool SqliteStatement::step()
{
    const int rc = sqlite3_step(handle());
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throw QuorvaneError(statementFailure(m_db, rc));
}

void SqliteStatement::reset()
{
    sqlite3_reset(handle());
}

void SqliteStatement::bind(int index, qint64 value)
{
    sqlite3_bind_int64(handle(), index, value);
}

void SqliteStatement::bind(int index, const QByteArray &utf8)
{
    sqlite3_bind_text(handle(), index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

void SqliteStatement::bind(int index, const QString &text)
{
    if (text.isNull())
        bindNull(index);
    else
        bind(index, text.toUtf8());
}

void SqliteStatement::bindNull(int index)
{
    sqlite3_bind_null(handle(), index);
}

int SqliteStatement::columnCount() const
{
    return sqlite3_column_count(handle());
}

QString SqliteStatement::columnName(int column) const
{
    return utf8Text(sqlite3_column_name(handle(), column));
}

bool SqliteStatement::isNull(int column) const
{
    return sqlite3_column_type(handle(), column) == SQLITE_NULL;
}

qint64 SqliteStatement::int64(int column) const
{
    return sqlite3_column_int64(handle(), column);
}

QString SqliteStatement::text(int column) const
{
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(handle(), column));
    return utf8Text(QByteArrayView(data, sqlite3_column_bytes(handle(), column)));
}

QByteArray SqliteStatement::rawText(int column) const
{
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(handle(), column));
    return QByteArray::fromRawData(data, sqlite3_column_bytes(handle(), column));
}

QStringList SqliteStatement::columnNames() const
{
    QStringList names;
    for (int c = 0; c < columnCount(); ++c)
        names << columnName(c);
    return names;
}

SqliteReader::SqliteReader(std::shared_ptr<SqliteDatabase> shared,
                           const std::optional<StoreIdentity> &state)
    : m_shared(std::move(shared))
{
    if (!m_shared->fileName().isEmpty()) {
        m_own = m_shared->openAnotherReader();
        const std::optional<StoreIdentity> opened =
            state ? StoreIdentity::of(m_own.fileName(), m_own) : std::nullopt;
        // The very file the shared handle reads, unchanged: not a copy.
        if (state && (!opened || !opened->sameFile(*state) || !opened->matchesQuickly(*state)))
            throw QuorvaneError(FileMessages::replaced(m_own.fileName()));
        return;
    }
    if (!m_shared->handle() || !sqlite3_db_mutex(m_shared->handle()))
        throw QuorvaneError(QStringLiteral("内存中的数据库不能在另一个线程中读取"));
}

sqlite3 *SqliteReader::handle() const
{
    return m_own.isValid() ? m_own.handle() : m_shared->handle();
}

SqliteInterruption::SqliteInterruption(sqlite3 *db, const std::atomic<bool> &stop)
    : m_db(db), m_stop(stop), m_thread(std::this_thread::get_id())
{
    sqlite3_progress_handler(m_db, interruptionCheckSteps, &SqliteInterruption::stopRequested,
                             this);
}

SqliteInterruption::~SqliteInterruption()
{
    sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
}

int SqliteInterruption::stopRequested(void *interruption)
{
    const auto *self = static_cast<const SqliteInterruption *>(interruption);
    return self->m_stop.load(std::memory_order_relaxed) &&
           std::this_thread::get_id() == self->m_thread;
}
