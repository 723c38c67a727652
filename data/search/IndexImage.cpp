#include "data/search/IndexImage.h"

#include "data/store/Checksum.h"

#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <thread>

static_assert(std::endian::native == std::endian::little,
              "index files are read in place, in the byte order they were written in");

namespace {

constexpr char magic[8] = {'Q', 'V', 'I', 'D', 'X', '\0', '\r', '\n'};
// Raised whenever the layout or the meaning of a chunk changes: a file of
// another version is built again, never read.
constexpr quint32 formatVersion = 1;

// Arrays of every kind start on this boundary in the image.
constexpr size_t alignment = 8;
// Chunks of a dictionary column, and of each block of a text column.
constexpr size_t dictionaryChunks = 3;
constexpr size_t blockChunks = 7;
constexpr quint32 loweredFlag = 1;
constexpr quint32 dictionaryFlag = 2;
constexpr size_t maxDistinct = std::numeric_limits<quint16>::max();

struct Header
{
    char magic[8];
    quint32 version;
    quint32 headerBytes;
    quint64 imageBytes;
    StoreIdentity identity;
    quint64 rows;
    quint32 blockRows;
    quint32 columns;
    quint32 chunks;
    // CRC-32 of the header (with this field 0), the columns and the directory.
    quint32 headerCrc;
};

struct ColumnEntry
{
    quint32 flags;
    quint32 distinct;
    quint32 blocks;
    quint32 firstChunk;
};

struct Chunk
{
    quint64 offset;
    quint64 bytes;
    quint32 crc;
    quint32 reserved;
};

size_t aligned(size_t n)
{
    return (n + alignment - 1) / alignment * alignment;
}

quint32 headerChecksum(const char *data, const Header &header)
{
    Header copy = header;
    copy.headerCrc = 0;
    quint32 crc = checksum(0, &copy, sizeof copy);
    const size_t rest = header.columns * sizeof(ColumnEntry) + header.chunks * sizeof(Chunk);
    return checksum(crc, data + sizeof(Header), rest);
}

template<typename T> std::span<const T> arrayOf(const char *data, const Chunk &chunk)
{
    return {reinterpret_cast<const T *>(data + chunk.offset), size_t(chunk.bytes / sizeof(T))};
}

std::string_view textOf(const char *data, const Chunk &chunk)
{
    return {data + chunk.offset, size_t(chunk.bytes)};
}

bool ascending(std::span<const quint32> offsets, size_t end)
{
    if (offsets.empty() || offsets.front() != 0 || offsets.back() != end)
        return false;
    return std::is_sorted(offsets.begin(), offsets.end());
}

// The image being laid out: the chunks' sizes first, then their bytes.
class Layout final
{
public:
    template<typename T> void add(const std::vector<T> &array)
    {
        add(array.data(), array.size() * sizeof(T));
    }
    void add(const std::string &text) { add(text.data(), text.size()); }
    void add(const void *data, size_t bytes) { m_sources.push_back({data, bytes}); }
    size_t chunks() const { return m_sources.size(); }
    // Copies what was added so far into the image and forgets it, so that
    // the data it came from may be freed.
    void flush(char *image, std::vector<Chunk> &directory, size_t &at)
    {
        for (const Source &source : m_sources) {
            // An empty array may have no storage at all.
            if (source.bytes > 0)
                std::memcpy(image + at, source.data, source.bytes);
            directory.push_back({at, source.bytes, checksum(0, image + at, source.bytes), 0});
            at = aligned(at + source.bytes);
        }
        m_sources.clear();
    }

private:
    struct Source
    {
        const void *data;
        size_t bytes;
    };
    std::vector<Source> m_sources;
};

// What each column will take, counted before anything is copied.
size_t columnBytes(const IndexImage::ColumnData &column)
{
    size_t total = 0;
    if (column.dictionary) {
        total += aligned((column.values.size() + 1) * sizeof(quint32));
        for (const std::string &value : column.values)
            total += value.size();
        total = aligned(total) + aligned(column.codes.size() * sizeof(quint16));
        return total;
    }
    for (const IndexImage::TextBlockData &b : column.blocks) {
        total += aligned(b.bytes.size()) + aligned(b.offsets.size() * sizeof(quint32)) +
                 aligned(b.nulls.size() * sizeof(quint64)) +
                 aligned(b.exceptionRows.size() * sizeof(quint32)) +
                 aligned(b.exceptionBits.size() * sizeof(quint64)) +
                 aligned(b.exceptionBytes.size()) +
                 aligned(b.exceptionOffsets.size() * sizeof(quint32));
    }
    return total;
}

} // namespace

std::optional<std::string_view> TextBlockView::original(size_t row) const
{
    const auto it = std::lower_bound(exceptionRows.begin(), exceptionRows.end(), row);
    if (it == exceptionRows.end() || *it != row)
        return std::nullopt;
    const size_t k = size_t(it - exceptionRows.begin());
    return exceptionBytes.substr(exceptionOffsets[k],
                                 exceptionOffsets[k + 1] - exceptionOffsets[k]);
}

IndexImage::~IndexImage() = default;

std::shared_ptr<const IndexImage> IndexImage::fromData(const StoreIdentity &identity,
                                                       size_t blockRows,
                                                       std::vector<qint64> &&rowIds,
                                                       std::vector<ColumnData> &&columns)
{
    size_t chunks = 1;
    size_t dataBytes = aligned(rowIds.size() * sizeof(qint64));
    for (const ColumnData &column : columns) {
        chunks += column.dictionary ? dictionaryChunks : column.blocks.size() * blockChunks;
        dataBytes += columnBytes(column);
    }
    const size_t start =
        aligned(sizeof(Header) + columns.size() * sizeof(ColumnEntry) + chunks * sizeof(Chunk));
    const size_t size = start + dataBytes;

    std::shared_ptr<IndexImage> image(new IndexImage);
    image->m_heap.reset(new char[size]);
    char *data = image->m_heap.get();
    std::memset(data, 0, start);
    image->m_data = data;
    image->m_size = size;

    std::vector<Chunk> directory;
    std::vector<ColumnEntry> entries;
    size_t at = start;
    Layout layout;
    layout.add(rowIds);
    layout.flush(data, directory, at);
    rowIds = {};
    for (ColumnData &column : columns) {
        ColumnEntry entry{};
        entry.flags = (column.lowered ? loweredFlag : 0) | (column.dictionary ? dictionaryFlag : 0);
        entry.firstChunk = quint32(directory.size());
        std::vector<quint32> valueOffsets{0};
        std::string valueBytes;
        if (column.dictionary) {
            for (const std::string &value : column.values) {
                valueBytes += value;
                valueOffsets.push_back(quint32(valueBytes.size()));
            }
            entry.distinct = quint32(column.values.size());
            layout.add(valueOffsets);
            layout.add(valueBytes);
            layout.add(column.codes);
        } else {
            entry.blocks = quint32(column.blocks.size());
            for (const TextBlockData &b : column.blocks) {
                layout.add(b.bytes);
                layout.add(b.offsets);
                layout.add(b.nulls);
                layout.add(b.exceptionRows);
                layout.add(b.exceptionBits);
                layout.add(b.exceptionBytes);
                layout.add(b.exceptionOffsets);
            }
        }
        layout.flush(data, directory, at);
        column = {};
        entries.push_back(entry);
    }

    Header header{};
    std::memcpy(header.magic, magic, sizeof magic);
    header.version = formatVersion;
    header.headerBytes = sizeof(Header);
    header.imageBytes = size;
    header.identity = identity;
    header.rows = directory.front().bytes / sizeof(qint64);
    header.blockRows = quint32(blockRows);
    header.columns = quint32(entries.size());
    header.chunks = quint32(directory.size());
    std::memcpy(data + sizeof(Header), entries.data(), entries.size() * sizeof(ColumnEntry));
    std::memcpy(data + sizeof(Header) + entries.size() * sizeof(ColumnEntry), directory.data(),
                directory.size() * sizeof(Chunk));
    header.headerCrc = headerChecksum(data, header);
    std::memcpy(data, &header, sizeof header);

    if (!image->parse(identity, entries.size()))
        throw std::bad_alloc(); // cannot happen: the layout was just made
    return image;
}

std::shared_ptr<const IndexImage> IndexImage::map(const QString &path,
                                                  const StoreIdentity &identity, size_t columns)
{
    std::shared_ptr<IndexImage> image(new IndexImage);
    image->m_file = std::make_unique<QFile>(path);
    QFile &file = *image->m_file;
    if (!file.open(QIODevice::ReadOnly) || file.size() < qint64(sizeof(Header)))
        return nullptr;
    // A folder, a device or a pipe in its place is no index.
    if (!QFileInfo(file).isFile())
        return nullptr;
    uchar *mapped = file.map(0, file.size());
    if (!mapped)
        return nullptr;
    image->m_data = reinterpret_cast<const char *>(mapped);
    image->m_size = size_t(file.size());
    if (!image->parse(identity, columns))
        return nullptr;
    return image;
}

bool IndexImage::parse(const StoreIdentity &identity, size_t columns)
{
    Header header;
    std::memcpy(&header, m_data, sizeof header);
    if (std::memcmp(header.magic, magic, sizeof magic) != 0 || header.version != formatVersion ||
        header.headerBytes != sizeof(Header) || header.imageBytes != m_size ||
        !(header.identity == identity) || header.columns != columns || header.blockRows == 0 ||
        header.blockRows % 64 != 0 || header.chunks == 0)
        return false;
    const size_t tableBytes =
        size_t(header.columns) * sizeof(ColumnEntry) + size_t(header.chunks) * sizeof(Chunk);
    if (tableBytes > m_size - sizeof(Header) || headerChecksum(m_data, header) != header.headerCrc)
        return false;

    std::vector<ColumnEntry> entries(header.columns);
    std::memcpy(entries.data(), m_data + sizeof(Header), entries.size() * sizeof(ColumnEntry));
    std::vector<Chunk> directory(header.chunks);
    std::memcpy(directory.data(), m_data + sizeof(Header) + entries.size() * sizeof(ColumnEntry),
                directory.size() * sizeof(Chunk));
    for (const Chunk &chunk : directory) {
        if (chunk.offset % alignment != 0 || chunk.offset > m_size ||
            chunk.bytes > m_size - chunk.offset)
            return false;
    }

    m_chunks.clear();
    for (const Chunk &chunk : directory)
        m_chunks.push_back({chunk.offset, chunk.bytes, chunk.crc});
    m_columnChunks.clear();
    m_checked = std::make_unique<std::atomic<quint8>[]>(entries.size() + 1);
    const size_t rows = size_t(header.rows);
    m_blockRows = header.blockRows;
    const size_t blocks = (rows + m_blockRows - 1) / m_blockRows;
    const size_t bitWords = (m_blockRows + 63) / 64;
    if (directory[0].bytes != rows * sizeof(qint64))
        return false;
    m_rowIds = arrayOf<qint64>(m_data, directory[0]);
    size_t next = 1;
    m_columns.clear();
    for (const ColumnEntry &entry : entries) {
        ColumnView view;
        view.lowered = entry.flags & loweredFlag;
        view.dictionary = entry.flags & dictionaryFlag;
        if (entry.firstChunk != next)
            return false;
        const size_t needed = view.dictionary ? dictionaryChunks : blocks * blockChunks;
        if (directory.size() - next < needed || (!view.dictionary && entry.blocks != blocks))
            return false;
        const Chunk *c = &directory[next];
        if (view.dictionary) {
            if (entry.distinct > maxDistinct ||
                c[0].bytes != (size_t(entry.distinct) + 1) * sizeof(quint32) ||
                c[2].bytes != rows * sizeof(quint16))
                return false;
            view.valueOffsets = arrayOf<quint32>(m_data, c[0]);
            view.valueBytes = textOf(m_data, c[1]);
            view.codes = arrayOf<quint16>(m_data, c[2]);
        } else {
            for (size_t b = 0; b < blocks; ++b, c += blockChunks) {
                const size_t inBlock = std::min(m_blockRows, rows - b * m_blockRows);
                if (c[1].bytes != (inBlock + 1) * sizeof(quint32) ||
                    c[2].bytes != bitWords * sizeof(quint64) ||
                    c[4].bytes != bitWords * sizeof(quint64) ||
                    c[6].bytes != (c[3].bytes / sizeof(quint32) + 1) * sizeof(quint32) ||
                    c[3].bytes % sizeof(quint32) != 0)
                    return false;
                view.blocks.push_back({textOf(m_data, c[0]), arrayOf<quint32>(m_data, c[1]),
                                       arrayOf<quint64>(m_data, c[2]),
                                       arrayOf<quint32>(m_data, c[3]),
                                       arrayOf<quint64>(m_data, c[4]), textOf(m_data, c[5]),
                                       arrayOf<quint32>(m_data, c[6])});
            }
        }
        m_columnChunks.emplace_back(next, needed);
        next += needed;
        m_columns.push_back(std::move(view));
    }
    return next == directory.size();
}

bool IndexImage::checkStructure(size_t i) const
{
    const ColumnView &column = m_columns[i];
    if (column.dictionary) {
        if (!ascending(column.valueOffsets, column.valueBytes.size()))
            return false;
        const size_t distinct = column.distinct();
        return std::all_of(column.codes.begin(), column.codes.end(),
                           [distinct](quint16 code) { return code <= distinct; });
    }
    for (size_t b = 0; b < column.blocks.size(); ++b) {
        const TextBlockView &block = column.blocks[b];
        const size_t inBlock = block.offsets.size() - 1;
        if (!ascending(block.offsets, block.bytes.size()) ||
            !ascending(block.exceptionOffsets, block.exceptionBytes.size()))
            return false;
        if (std::adjacent_find(block.exceptionRows.begin(), block.exceptionRows.end(),
                               std::greater_equal<>()) != block.exceptionRows.end() ||
            (!block.exceptionRows.empty() && block.exceptionRows.back() >= inBlock))
            return false;
    }
    return true;
}

bool IndexImage::chunksHold(size_t first, size_t count) const
{
    for (size_t k = first; k < first + count; ++k) {
        const Range &chunk = m_chunks[k];
        if (checksum(0, m_data + chunk.offset, size_t(chunk.bytes)) != chunk.crc)
            return false;
    }
    return true;
}

bool IndexImage::verify(int threads) const
{
    // Chunks and columns are handed out one at a time to the threads.
    std::atomic<size_t> nextChunk{0};
    std::atomic<size_t> nextColumn{0};
    std::atomic<bool> good{true};
    const auto work = [&] {
        for (size_t k = nextChunk++; k < m_chunks.size() && good; k = nextChunk++) {
            if (!chunksHold(k, 1))
                good = false;
        }
        for (size_t c = nextColumn++; c < m_columns.size() && good; c = nextColumn++) {
            if (!checkStructure(c))
                good = false;
        }
    };
    std::vector<std::thread> helpers;
    try {
        for (int t = 1; t < threads; ++t)
            helpers.emplace_back(work);
    } catch (...) {
        // Fewer helpers: this thread does the rest.
    }
    work();
    for (std::thread &helper : helpers)
        helper.join();
    for (size_t c = 0; c <= m_columns.size(); ++c)
        m_checked[c] = good ? 1 : 2;
    return good;
}

bool IndexImage::verifyColumns(std::span<const size_t> columns) const
{
    // Two searches may check the same column at once; both get the answer.
    const auto check = [this](size_t slot, auto &&whole) {
        if (m_checked[slot] == 0)
            m_checked[slot] = whole() ? 1 : 2;
        return m_checked[slot] == 1;
    };
    if (!check(m_columns.size(), [this] { return chunksHold(0, 1); }))
        return false;
    for (const size_t c : columns) {
        if (!check(c, [this, c] {
                return chunksHold(m_columnChunks[c].first, m_columnChunks[c].second) &&
                       checkStructure(c);
            }))
            return false;
    }
    return true;
}

bool IndexImage::write(const QString &path) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    size_t at = 0;
    while (at < m_size) {
        const qint64 written =
            file.write(m_data + at, qint64(std::min<size_t>(m_size - at, 1 << 26)));
        if (written <= 0) {
            file.cancelWriting();
            return false;
        }
        at += size_t(written);
    }
    return file.commit();
}
