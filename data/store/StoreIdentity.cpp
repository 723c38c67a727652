#include "data/store/StoreIdentity.h"

#include "data/store/Checksum.h"
#include "data/store/Sqlite.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <functional>
#include <span>
#include <vector>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The first page of a Jet 4.0 file: its header, which a compaction or any
// change of the file's layout rewrites.
constexpr qint64 jetPageSize = 4096;
// An SQLite file's header: the change counter at 24, the schema cookie at
// 40, both big-endian; the read and write versions at 18 and 19 are 2 in WAL mode.
constexpr qint64 sqliteHeaderSize = 100;

// The content is read in pieces that stay in the processor's cache until
// their checksum is taken.
constexpr quint64 contentPiece = 1 << 20;

using ReadAt = std::function<bool(quint64 offset, std::span<char> into)>;

// The CRC-32C of the first size bytes read through read; nothing when a
// read fails or stop is raised.
std::optional<quint32> contentOf(quint64 size, const ReadAt &read, const std::atomic<bool> &stop)
{
    std::vector<char> buffer(size_t(std::min(size, contentPiece)));
    quint32 crc = 0;
    for (quint64 at = 0; at < size;) {
        if (stop.load(std::memory_order_relaxed))
            return std::nullopt;
        const std::span<char> piece(buffer.data(), size_t(std::min(size - at, contentPiece)));
        if (!read(at, piece))
            return std::nullopt;
        crc = checksum(crc, piece.data(), piece.size());
        at += piece.size();
    }
    return crc == 0 ? 1 : crc;
}

// The content of a file SQLite does not hold, read by its path: opened
// without waiting, and only when it is the regular file identity names.
std::optional<quint32> contentByPath(const QString &path, const StoreIdentity &identity,
                                     const std::atomic<bool> &stop)
{
#ifndef Q_OS_WIN
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info
    {};
    std::optional<quint32> content;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        quint64(info.st_ino) == identity.inode && quint64(info.st_dev) == identity.device) {
        content = contentOf(
            identity.size,
            [fd](quint64 offset, std::span<char> into) {
                while (!into.empty()) {
                    const ssize_t got = ::pread(fd, into.data(), into.size(), off_t(offset));
                    if (got <= 0)
                        return false;
                    into = into.subspan(size_t(got));
                    offset += quint64(got);
                }
                return true;
            },
            stop);
    }
    ::close(fd);
    return content;
#else
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return contentOf(
        identity.size,
        [&file](quint64 offset, std::span<char> into) {
            return file.seek(qint64(offset)) &&
                   file.read(into.data(), qint64(into.size())) == qint64(into.size());
        },
        stop);
#endif
}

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

bool StoreIdentity::matchesQuickly(const StoreIdentity &other) const
{
    return size == other.size && kind == other.kind && changeCounter == other.changeCounter &&
           schemaCookie == other.schemaCookie;
}

bool StoreIdentity::admits(const StoreIdentity &made) const
{
    return matchesQuickly(made) && (content == 0 || content == made.content);
}

std::optional<StoreIdentity> StoreIdentity::withContent(const QString &path,
                                                        const SqliteDatabase &reader,
                                                        const std::atomic<bool> &stop) const
{
    // Unchanged from before the read to after it: what was read is this state.
    const auto unchanged = [&] {
        const std::optional<StoreIdentity> now = ofFile(path);
        return now && now->sameFile(*this);
    };
    if (!unchanged())
        return std::nullopt;
    std::optional<quint32> read;
    if (kind == SqliteStore) {
        read = contentOf(
            size,
            [&reader](quint64 offset, std::span<char> into) {
                return reader.readFile(qint64(offset), into);
            },
            stop);
    } else {
        read = contentByPath(path, *this, stop);
    }
    if (!read || !unchanged())
        return std::nullopt;
    StoreIdentity identity = *this;
    identity.content = *read;
    return identity;
}

std::optional<StoreIdentity> StoreIdentity::of(const QString &path, const SqliteDatabase &db)
{
    std::optional<StoreIdentity> identity = ofFile(path);
    if (!identity)
        return std::nullopt;
    if (!db.fileName().isEmpty()) {
        QByteArray head(sqliteHeaderSize, '\0');
        if (!db.readFile(0, {head.data(), size_t(head.size())}) ||
            !head.startsWith("SQLite format 3") || head[18] == 2 || head[19] == 2)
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

StoreContent::StoreContent(std::shared_future<std::optional<StoreIdentity>> read)
    : m_read(std::move(read))
{}

bool StoreContent::isKnown() const
{
    // Each caller waits on a copy of its own, as the shared state asks.
    const std::shared_future<std::optional<StoreIdentity>> read = m_read;
    return !read.valid() || read.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

std::optional<StoreIdentity> StoreContent::wait(const std::atomic<bool> *stop) const
{
    const std::shared_future<std::optional<StoreIdentity>> read = m_read;
    if (!read.valid())
        return std::nullopt;
    while (stop && read.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        if (stop->load())
            return std::nullopt;
    }
    return read.get();
}
