#include "data/store/StoreIdentity.h"

#include "data/store/Checksum.h"
#include "data/store/Sqlite.h"

#include <QFile>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace {

// The first page of a Jet 4.0 file: its header, which a compaction or any
// change of the file's layout rewrites.
constexpr qint64 jetPageSize = 4096;
// An SQLite file's header: the change counter at 24, the schema cookie at
// 40, both big-endian; the read and write versions at 18 and 19 are 2 in WAL mode.
constexpr qint64 sqliteHeaderSize = 100;

quint32 bigEndian32(const QByteArray &bytes, int at)
{
    return quint32(quint8(bytes[at])) << 24 | quint32(quint8(bytes[at + 1])) << 16 |
           quint32(quint8(bytes[at + 2])) << 8 | quint32(quint8(bytes[at + 3]));
}

} // namespace

std::optional<StoreIdentity> StoreIdentity::ofFile(const QString &path)
{
    StoreIdentity identity;
#ifndef Q_OS_WIN
    struct stat info
    {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    identity.size = quint64(info.st_size);
    identity.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    identity.inode = quint64(info.st_ino);
    identity.device = quint64(info.st_dev);
#else
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    identity.size = quint64(info.size());
    identity.modifiedNs = info.lastModified().toMSecsSinceEpoch() * 1000000;
#endif
    return identity;
}

bool StoreIdentity::sameFile(const StoreIdentity &other) const
{
    return size == other.size && modifiedNs == other.modifiedNs && inode == other.inode &&
           device == other.device;
}

std::optional<StoreIdentity> StoreIdentity::of(const QString &path, const SqliteDatabase &db)
{
    std::optional<StoreIdentity> identity = ofFile(path);
    if (!identity)
        return std::nullopt;
    if (!db.fileName().isEmpty()) {
        const QByteArray head = db.readFileHeader(sqliteHeaderSize);
        if (head.size() < sqliteHeaderSize || !head.startsWith("SQLite format 3") ||
            head[18] == 2 || head[19] == 2)
            return std::nullopt;
        identity->kind = SqliteStore;
        identity->changeCounter = bigEndian32(head, 24);
        identity->schemaCookie = bigEndian32(head, 40);
        return identity;
    }
    // A Jet file is read into memory: SQLite holds no lock on it.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray head = file.read(jetPageSize);
    if (head.size() != jetPageSize)
        return std::nullopt;
    identity->kind = JetFile;
    identity->changeCounter = checksum(0, head.constData(), size_t(head.size()));
    return identity;
}
