#include "data/store/CacheFile.h"

#include "data/store/FileMessages.h"

#include "data/store/Checksum.h"

#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

static_assert(std::endian::native == std::endian::little,
              "cache files are read in place, in the byte order they were written in");

namespace {

// Raised whenever the header or the meaning of its fields change, so that
// the files of every kind are made again. Files from before it had a field
// of its own read 0 here; 2 records the store's content; 3 takes the
// CRC-32C (ISA-L) for every checksum, where 2 took zlib's CRC-32.
constexpr quint16 containerVersion = 3;

struct Header
{
    char magic[8];
    quint16 version; // the kind's
    quint16 containerVersion;
    quint32 headBytes;
    quint64 fileBytes;
    StoreIdentity identity;
    quint32 layoutBytes;
    quint32 parts;
    // CRC-32C of the head (this header, the layout and the table of parts)
    // with this field 0.
    quint32 headCrc;
    quint32 reserved;
};
static_assert(sizeof(Header) == 88, "written into files as it is");

constexpr char zeros[CacheFile::alignment] = {};

quint64 aligned(quint64 n)
{
    return (n + CacheFile::alignment - 1) / CacheFile::alignment * CacheFile::alignment;
}

quint64 layoutEnd(quint64 layoutBytes)
{
    return sizeof(Header) + aligned(layoutBytes);
}

quint32 headChecksum(std::span<const char> head)
{
    Header header;
    std::memcpy(&header, head.data(), sizeof header);
    header.headCrc = 0;
    const quint32 crc = checksum(0, &header, sizeof header);
    return checksum(crc, head.data() + sizeof header, head.size() - sizeof header);
}

bool allZero(const char *bytes, size_t size)
{
    return std::all_of(bytes, bytes + size, [](char c) { return c == 0; });
}

// The bytes after a part up to where the next one may start.
quint64 paddingAfter(const CacheFile::Head &head, const CacheFile::Part &part)
{
    const quint64 end = part.offset + part.bytes;
    return std::min(aligned(end), head.fileBytes) - end;
}

// Writes go out in pieces this large, a stop seen between two.
constexpr size_t writePiece = size_t(1) << 22;

// Writes the runs one after the other as the file at path, whole or not at
// all: a stop cancels, leaving no file and no part of one.
bool writeRuns(const QString &path, std::span<const std::span<const char>> runs, QString *failure,
               const std::atomic<bool> *stop)
{
    const auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed); };
    // QSaveFile writes where a link points: a link at a name of the cache
    // (to /dev/null, to a file of the user's) goes, and the file takes its
    // place.
    if (QFileInfo(path).isSymLink() && !QFile::remove(path))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (failure)
            *failure = FileMessages::saveFailure(path, file, true);
        return false;
    }
    for (const std::span<const char> run : runs) {
        size_t at = 0;
        while (at < run.size()) {
            if (stopped()) {
                file.cancelWriting();
                return false;
            }
            const qint64 written =
                file.write(run.data() + at, qint64(std::min(run.size() - at, writePiece)));
            if (written <= 0) {
                if (failure)
                    *failure = FileMessages::saveFailure(path, file, false);
                file.cancelWriting();
                return false;
            }
            at += size_t(written);
        }
    }
    if (stopped()) {
        file.cancelWriting();
        return false;
    }
    if (file.commit())
        return true;
    if (failure)
        *failure = FileMessages::saveFailure(path, file, false);
    return false;
}

} // namespace

namespace CacheFile {

std::span<const char> bytesOf(const std::string &text)
{
    return {text.data(), text.size()};
}

Head place(const QByteArray &layout, std::span<const quint64> partBytes)
{
    Head head;
    head.layout = layout;
    head.headBytes = layoutEnd(quint64(layout.size())) + partBytes.size() * sizeof(Part);
    quint64 at = head.headBytes;
    for (const quint64 bytes : partBytes) {
        at = aligned(at);
        head.parts.push_back({at, bytes, 0, 0});
        at += bytes;
    }
    head.fileBytes = at;
    return head;
}

void fill(char *image, Head &head, size_t part, const void *bytes)
{
    Part &placed = head.parts[part];
    char *at = image + placed.offset;
    // An empty array may have no storage at all.
    if (placed.bytes > 0)
        std::memcpy(at, bytes, size_t(placed.bytes));
    std::memset(at + placed.bytes, 0, size_t(paddingAfter(head, placed)));
    placed.crc = checksum(0, at, size_t(placed.bytes));
}

void seal(const Head &head, const Kind &kind, const StoreIdentity &identity, char *out)
{
    std::memset(out, 0, head.headBytes);
    Header header{};
    std::memcpy(header.magic, kind.magic.data(), sizeof header.magic);
    header.version = kind.version;
    header.containerVersion = containerVersion;
    header.headBytes = quint32(head.headBytes);
    header.fileBytes = head.fileBytes;
    header.identity = identity;
    header.layoutBytes = quint32(head.layout.size());
    header.parts = quint32(head.parts.size());
    std::memcpy(out + sizeof header, head.layout.constData(), size_t(head.layout.size()));
    // A table of no parts may have no storage at all.
    if (!head.parts.empty())
        std::memcpy(out + layoutEnd(header.layoutBytes), head.parts.data(),
                    head.parts.size() * sizeof(Part));
    std::memcpy(out, &header, sizeof header);
    header.headCrc = headChecksum({out, head.headBytes});
    std::memcpy(out, &header, sizeof header);
}

bool write(const QString &path, std::span<const char> image, QString *failure,
           const std::atomic<bool> *stop)
{
    return writeRuns(path, {&image, 1}, failure, stop);
}

bool write(const QString &path, const Kind &kind, const StoreIdentity &identity,
           const QByteArray &layout, std::span<const std::vector<std::span<const char>>> parts,
           QString *failure, const std::atomic<bool> *stop)
{
    std::vector<quint64> sizes;
    for (const std::vector<std::span<const char>> &pieces : parts) {
        quint64 bytes = 0;
        for (const std::span<const char> piece : pieces)
            bytes += piece.size();
        sizes.push_back(bytes);
    }
    Head head = place(layout, sizes);
    for (size_t p = 0; p < parts.size(); ++p) {
        for (const std::span<const char> piece : parts[p])
            head.parts[p].crc = checksum(head.parts[p].crc, piece.data(), piece.size());
    }
    QByteArray top(qsizetype(head.headBytes), '\0');
    seal(head, kind, identity, top.data());

    std::vector<std::span<const char>> runs{{top.constData(), size_t(top.size())}};
    for (size_t p = 0; p < parts.size(); ++p) {
        runs.insert(runs.end(), parts[p].begin(), parts[p].end());
        runs.emplace_back(zeros, paddingAfter(head, head.parts[p]));
    }
    return writeRuns(path, runs, failure, stop);
}

std::optional<Head> check(std::span<const char> bytes, quint64 fileBytes, const Kind &kind,
                          const StoreIdentity &identity)
{
    if (bytes.size() < sizeof(Header))
        return std::nullopt;
    Header header;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (std::memcmp(header.magic, kind.magic.data(), sizeof header.magic) != 0 ||
        header.version != kind.version || header.containerVersion != containerVersion ||
        !identity.admits(header.identity) || header.fileBytes != fileBytes)
        return std::nullopt;
    const quint64 tableAt = layoutEnd(header.layoutBytes);
    const quint64 headBytes = tableAt + quint64(header.parts) * sizeof(Part);
    if (header.headBytes != headBytes || headBytes > bytes.size() || headBytes > fileBytes ||
        headChecksum(bytes.first(size_t(headBytes))) != header.headCrc)
        return std::nullopt;

    Head head;
    head.madeFrom = header.identity;
    head.crc = header.headCrc;
    head.layout = QByteArray(bytes.data() + sizeof header, qsizetype(header.layoutBytes));
    head.parts.resize(header.parts);
    if (!head.parts.empty())
        std::memcpy(head.parts.data(), bytes.data() + tableAt, head.parts.size() * sizeof(Part));
    head.headBytes = headBytes;
    head.fileBytes = fileBytes;
    // Each part where place() puts it: after the one before, within the file.
    quint64 at = headBytes;
    for (const Part &part : head.parts) {
        if (part.offset != aligned(at) || part.offset > fileBytes ||
            part.bytes > fileBytes - part.offset)
            return std::nullopt;
        at = part.offset + part.bytes;
    }
    if (at != fileBytes)
        return std::nullopt;
    return head;
}

bool holds(const char *image, const Head &head, const Part &part)
{
    if (checksum(0, image + part.offset, size_t(part.bytes)) != part.crc)
        return false;
    return allZero(image + part.offset + part.bytes, size_t(paddingAfter(head, part)));
}

bool openForReading(QFile &file, const QString &path)
{
#ifndef Q_OS_WIN
    // Opening a pipe for reading waits for a writer, unless told not to.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info
    {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
#else
    file.setFileName(path);
    return QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly);
#endif
}

bool Reader::open(const QString &path, const Kind &kind, const StoreIdentity &identity)
{
    m_file.close();
    m_head = {};
    if (!openForReading(m_file, path))
        return false;
    const qint64 size = m_file.size();
    QByteArray head = m_file.read(sizeof(Header));
    if (head.size() != qsizetype(sizeof(Header)))
        return false;
    quint32 headBytes = 0;
    std::memcpy(&headBytes, head.constData() + offsetof(Header, headBytes), sizeof headBytes);
    if (headBytes < sizeof(Header) || qint64(headBytes) > size)
        return false;
    head += m_file.read(qint64(headBytes - sizeof(Header)));
    std::optional<Head> checked = check(head, quint64(size), kind, identity);
    if (!checked)
        return false;
    m_head = std::move(*checked);
    return true;
}

bool Reader::read(size_t index, std::span<const std::span<char>> into)
{
    if (index >= m_head.parts.size())
        return false;
    const Part &part = m_head.parts[index];
    quint64 bytes = 0;
    for (const std::span<char> piece : into)
        bytes += piece.size();
    if (bytes != part.bytes || !m_file.seek(qint64(part.offset)))
        return false;
    quint32 crc = 0;
    for (const std::span<char> piece : into) {
        const qint64 size = qint64(piece.size());
        if (size > 0 && m_file.read(piece.data(), size) != size)
            return false;
        crc = checksum(crc, piece.data(), piece.size());
    }
    const qsizetype paddingBytes = qsizetype(paddingAfter(m_head, part));
    const QByteArray padding = m_file.read(paddingBytes);
    return crc == part.crc && padding.size() == paddingBytes &&
           allZero(padding.constData(), size_t(padding.size()));
}

const char *Reader::map()
{
    if (!whole())
        return nullptr;
    return reinterpret_cast<const char *>(m_file.map(0, qint64(m_head.fileBytes)));
}

bool Reader::whole() const
{
    if (!m_file.isOpen())
        return false;
#ifndef Q_OS_WIN
    // Asked by every thread of a search at once: fstat, which keeps nothing,
    // rather than QFile, which caches what it finds.
    struct stat info
    {};
    return ::fstat(m_file.handle(), &info) == 0 && quint64(info.st_size) == m_head.fileBytes;
#else
    return quint64(m_file.size()) == m_head.fileBytes;
#endif
}

} // namespace CacheFile
