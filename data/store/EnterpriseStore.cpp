/*
 * Tells a database file's kind from its first hundred bytes, turns each unreadable kind into the
 * message that names it, and opens an SQLite store for reading. The head that
 * DatabaseFileHead::read returns carries both the header bytes and the whole file's size.
 * openSqliteStore checks the page count promised in that head against that size before it opens
 * anything, then probes for the enterprise table. Every failure comes out as a QuorvaneError whose
 * text FileMessages builds, so each one names the file.
 */
#include "data/store/EnterpriseStore.h"

#include "data/store/EnterpriseTable.h"
#include "data/store/FileMessages.h"
#include "data/store/QuorvaneError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

namespace {

// Reads four bytes at offset as one unsigned number, most significant byte first. The caller must
// hold at least offset + 4 bytes, which checkSqliteLength ensures by rejecting headers under 100
// bytes first.
quint32 bigEndian32(const QByteArray &bytes, int offset)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData()) + offset;
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
}

// The parts of the SQLite file header that tell how long the file must be.
namespace SqliteHeader {
constexpr int size = 100;
constexpr int pageSizeOffset = 16; // 2 bytes, big-endian; 1 stands for 65536
constexpr int changeCounterOffset = 24;
constexpr int pageCountOffset = 28; // valid while the two counters below agree
constexpr int versionValidForOffset = 92;
constexpr qint64 largestPageSize = 65536;
constexpr qint64 smallestPageSize = 512;
} // namespace SqliteHeader

// An SQLite file whose header promises more pages than the file holds has
// been cut short; SQLite itself would only notice on reaching the missing pages.
void checkSqliteLength(const QString &path, const QByteArray &header, qint64 fileSize)
{
    namespace H = SqliteHeader;
    // A header shorter than 100 bytes is reported damaged before any offset is read. This includes
    // the empty header that DatabaseFileHead::read leaves for a missing file.
    if (header.size() < H::size)
        throw QuorvaneError(FileMessages::damaged(path, QStringLiteral("文件头不完整")));
    const auto *p = reinterpret_cast<const uchar *>(header.constData());
    // Example: bytes 0x10 0x00 give 4096. The value 1 stands for 65536, which two bytes cannot
    // hold.
    qint64 pageSize = (p[H::pageSizeOffset] << 8) | p[H::pageSizeOffset + 1];
    if (pageSize == 1)
        pageSize = H::largestPageSize;
    // The header's page count is trusted only when the change counter equals the version-valid-for
    // number; otherwise the length test below is skipped.
    const bool sizeValid = bigEndian32(header, H::changeCounterOffset) ==
                           bigEndian32(header, H::versionValidForOffset);
    const qint64 pages = bigEndian32(header, H::pageCountOffset);
    // Only powers of two from 512 up pass. 1000, for instance, fails because 1000 & 999 is not
    // zero.
    if (pageSize < H::smallestPageSize || (pageSize & (pageSize - 1)) != 0)
        throw QuorvaneError(FileMessages::damaged(path, QStringLiteral("页大小无效")));
    // Example: 10 pages of 4096 bytes need 40960 bytes, so a 30000-byte file is called truncated.
    // The product cannot overflow: at most 2^32 - 1 pages times 65536 stays below 2^48.
    if (sizeValid && pages > 0 && pages * pageSize > fileSize)
        throw QuorvaneError(FileMessages::damaged(path, QStringLiteral("文件被截断")));
}

} // namespace

DatabaseFileKind detectDatabaseFile(const QString &path)
{
    // Anything that exists but is not a regular file is classified here, before any open, so a
    // FIFO or a device is never opened.
    if (!FileMessages::notAFile(path).isEmpty())
        return DatabaseFileKind::NotAFile;
    QFile file(path);
    // A path that is not a file, and one that cannot be opened, both count as Missing.
    if (!QFileInfo(path).isFile())
        return DatabaseFileKind::Missing;
    if (!file.open(QIODevice::ReadOnly))
        return DatabaseFileKind::Missing;
    // At most 100 bytes are read. A shorter file yields a shorter header, and a file with no bytes
    // yields Empty.
    const QByteArray header = file.read(SqliteHeader::size);
    if (header.isEmpty())
        return DatabaseFileKind::Empty;
    if (header.startsWith(QByteArrayLiteral("SQLite format 3\0")))
        return DatabaseFileKind::Sqlite;
    // The size test keeps index 0x14 inside the header, and the fifteen bytes from offset 4 must
    // spell the Jet signature. The byte at 0x14 then picks Jet 4 (1) or Jet 3 (0); any other value
    // falls through to NotADatabase, because the ACE signature cannot match the same bytes.
    if (header.size() > 0x14 && header[0] == 0 && header.mid(4, 15) == "Standard Jet DB") {
        if (header[0x14] == 1)
            return DatabaseFileKind::Jet4;
        if (header[0x14] == 0)
            return DatabaseFileKind::Jet3;
    }
    if (header.size() > 0x14 && header[0] == 0 && header.mid(4, 15) == "Standard ACE DB")
        return DatabaseFileKind::Accdb;
    return DatabaseFileKind::NotADatabase;
}

DatabaseFileHead DatabaseFileHead::read(const QString &path)
{
    DatabaseFileHead head;
    // A file that does not exist yields an empty header and size 0 instead of an error.
    if (QFileInfo::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw QuorvaneError(FileMessages::unreadable(path, file.errorString()));
        head.header = file.read(SqliteHeader::size);
        // size is the whole file's length, not the count of bytes read, so checkSqliteLength can
        // weigh it against the header's page count.
        head.size = file.size();
    }
    return head;
}

SqliteDatabase openSqliteStore(const QString &path, const DatabaseFileHead &head)
{
    // The length check runs before opening, so a cut-short file is named truncated at once.
    checkSqliteLength(path, head.header, head.size);
    SqliteDatabase db;
    try {
        db = SqliteDatabase::openReadOnly(path);
        SqliteStatement probe(db.handle(),
                              "SELECT count(*) FROM sqlite_master WHERE type IN ('table','view') "
                              "AND name = ?1");
        probe.bind(1, EnterpriseTable::name);
        probe.step();
        if (probe.int64(0) == 0)
            throw QuorvaneError(FileMessages::missingTable(path, EnterpriseTable::name));
    } catch (const QuorvaneError &error) {
        // Messages that already begin by naming the database file, such as the missing-table one,
        // pass through unchanged. Any other QuorvaneError text is wrapped as damaged, so the user
        // still learns which file failed.
        if (error.message().startsWith(QStringLiteral("数据库文件")))
            throw;
        throw QuorvaneError(FileMessages::damaged(path, error.message()));
    }
    return db;
}

QString databaseFileProblem(const QString &path, DatabaseFileKind kind)
{
    switch (kind) {
    case DatabaseFileKind::Missing:
        return FileMessages::notFound(path);
    case DatabaseFileKind::Empty:
        return FileMessages::emptyFile(path);
    case DatabaseFileKind::NotADatabase:
        return FileMessages::notADatabase(path);
    case DatabaseFileKind::Jet3:
        return FileMessages::unsupportedJet3(path);
    case DatabaseFileKind::Accdb:
        return FileMessages::unsupportedAccdb(path);
    case DatabaseFileKind::NotAFile:
        // The kind's words are asked of notAFile again, for example "一个目录" for a directory.
        return FileMessages::notADatabaseFile(path, FileMessages::notAFile(path));
    case DatabaseFileKind::Jet4:
    case DatabaseFileKind::Sqlite:
        break;
    }
    return {};
}
