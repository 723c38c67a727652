#include "data/search/IndexImage.h"

#include "data/search/Search.h"
#include "data/store/MappingGuard.h"
#include "data/store/Parallel.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <functional>
#include <new>

namespace {

// Raised whenever the layout or the meaning of a chunk changes: a file of
// another version is built again, never read.
constexpr CacheFile::Kind indexFile{{'Q', 'V', 'I', 'D', 'X', '\0', '\r', '\n'}, 2};

// Chunks of a dictionary column, and of each block of a text column.
constexpr size_t dictionaryChunks = 3;
constexpr size_t blockChunks = 7;
constexpr quint32 loweredFlag = 1;
constexpr quint32 dictionaryFlag = 2;

// The index's own fields in the file's layout, followed by an entry per column.
struct Layout
{
    quint64 rows;
    quint32 blockRows;
    quint32 columns;
};

struct ColumnEntry
{
    quint32 flags;
    quint32 distinct;
    quint32 blocks;
    quint32 firstChunk;
};

template<typename T> std::span<const T> arrayOf(const char *data, const CacheFile::Part &chunk)
{
    return {reinterpret_cast<const T *>(data + chunk.offset), size_t(chunk.bytes / sizeof(T))};
}

std::string_view textOf(const char *data, const CacheFile::Part &chunk)
{
    return {data + chunk.offset, size_t(chunk.bytes)};
}

using CacheFile::bytesOf;

bool offsetsInOrder(std::span<const quint32> offsets, size_t end)
{
    if (offsets.empty() || offsets.front() != 0 || offsets.back() != end)
        return false;
    return std::is_sorted(offsets.begin(), offsets.end());
}

// Whether a column's entry is what the build lays out for its criterion:
// lowered exactly when the criterion is matched as LCase lowers, and such a
// column never as codes; codes for no more values than the layout allows
// and the rows hold; text, in every block, only for a column the build
// found more values in than codes are kept for, or a lowered one.
bool entryAgrees(const ColumnEntry &entry, const SearchCriterion &criterion, size_t rows,
                 size_t blocks, const IndexBuilder::Layout &layout)
{
    const bool lowered = entry.flags & loweredFlag;
    if ((entry.flags & ~(loweredFlag | dictionaryFlag)) != 0 ||
        lowered != IndexBuilder::lowered(criterion))
        return false;
    if (entry.flags & dictionaryFlag)
        return !lowered && entry.blocks == 0 && entry.distinct <= layout.maxDistinct &&
               entry.distinct <= rows;
    return entry.distinct == 0 && entry.blocks == blocks && (lowered || rows > layout.maxDistinct);
}

// Whether the codes are numbered as the build numbers them, each value as a
// row first shows it (0 for NULL): every one below distinct and held by
// some row.
bool codesAgree(std::span<const quint16> codes, size_t distinct)
{
    size_t seen = 0;
    for (const quint16 code : codes) {
        if (code > seen + 1)
            return false;
        seen = std::max<size_t>(seen, code);
    }
    return seen == distinct;
}

// Whether a block's bitmaps are what the build writes: bits only for the
// block's rows, no text for a NULL row, and the rows keeping their own text
// exactly those their bits mark, none of them NULL.
bool bitsAgree(const TextBlockView &block, size_t rows)
{
    for (const std::span<const quint64> bits : {block.nulls, block.exceptionBits}) {
        for (size_t w = rows / 64; w < bits.size(); ++w) {
            const quint64 past = w == rows / 64 ? ~quint64(0) << (rows % 64) : ~quint64(0);
            if (bits[w] & past)
                return false;
        }
    }
    for (size_t w = 0; w < block.nulls.size(); ++w) {
        for (quint64 word = block.nulls[w]; word; word &= word - 1) {
            const size_t row = w * 64 + size_t(std::countr_zero(word));
            if (block.offsets[row] != block.offsets[row + 1])
                return false;
        }
    }
    size_t marked = 0;
    for (const quint64 word : block.exceptionBits)
        marked += size_t(std::popcount(word));
    return marked == block.exceptionRows.size() &&
           std::all_of(block.exceptionRows.begin(), block.exceptionRows.end(), [&](quint32 row) {
               return RowBits::test(block.exceptionBits, row) && !RowBits::test(block.nulls, row);
           });
}

// A dictionary column's values laid end to end, as the image keeps them.
struct Dictionary
{
    std::vector<quint32> offsets{0};
    std::string bytes;
};

// A column's chunks in the image's order: for a dictionary column the
// values' offsets, their text and the rows' codes; for a text column, per
// block, the text, its offsets, the NULL rows, and the rows keeping their
// own text (their places, their bits, the text and its offsets).
std::vector<std::span<const char>> chunksOf(const IndexImage::ColumnData &column,
                                            const Dictionary &dictionary)
{
    if (column.dictionary)
        return {bytesOf(dictionary.offsets), bytesOf(dictionary.bytes), bytesOf(column.codes)};
    std::vector<std::span<const char>> chunks;
    for (const IndexImage::TextBlockData &b : column.blocks) {
        chunks.insert(chunks.end(), {bytesOf(b.bytes), bytesOf(b.offsets), bytesOf(b.nulls),
                                     bytesOf(b.exceptionRows), bytesOf(b.exceptionBits),
                                     bytesOf(b.exceptionBytes), bytesOf(b.exceptionOffsets)});
    }
    return chunks;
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

// The build's buffers, which an image built here searches in place and
// writes from: nothing is copied into one run of bytes.
struct IndexImage::Built
{
    QByteArray fields; // the layout
    std::vector<qint64> rowIds;
    std::vector<ColumnData> columns;
    std::vector<Dictionary> dictionaries;

    // The parts in the file's order, each one piece.
    std::vector<std::vector<std::span<const char>>> parts() const
    {
        std::vector<std::vector<std::span<const char>>> all{{bytesOf(rowIds)}};
        for (size_t c = 0; c < columns.size(); ++c) {
            for (const std::span<const char> chunk : chunksOf(columns[c], dictionaries[c]))
                all.push_back({chunk});
        }
        return all;
    }
};

std::shared_ptr<const IndexImage> IndexImage::fromData(const StoreIdentity &identity,
                                                       const IndexBuilder::Layout &layout,
                                                       std::vector<qint64> &&rowIds,
                                                       std::vector<ColumnData> &&columns)
{
    std::shared_ptr<IndexImage> image(new IndexImage);
    image->m_built = std::make_unique<Built>();
    Built &built = *image->m_built;
    built.rowIds = std::move(rowIds);
    built.columns = std::move(columns);
    built.dictionaries.resize(built.columns.size());

    // The layout: the index's fields, then an entry per column.
    const Layout fixed{built.rowIds.size(), quint32(layout.blockRows),
                       quint32(built.columns.size())};
    built.fields = QByteArray(reinterpret_cast<const char *>(&fixed), sizeof fixed);
    quint32 chunk = 1;
    for (size_t c = 0; c < built.columns.size(); ++c) {
        ColumnData &column = built.columns[c];
        Dictionary &dictionary = built.dictionaries[c];
        ColumnEntry entry{};
        entry.flags = (column.lowered ? loweredFlag : 0) | (column.dictionary ? dictionaryFlag : 0);
        entry.firstChunk = chunk;
        ColumnView view;
        view.lowered = column.lowered;
        view.dictionary = column.dictionary;
        if (column.dictionary) {
            for (const std::string &value : column.values) {
                dictionary.bytes += value;
                dictionary.offsets.push_back(quint32(dictionary.bytes.size()));
            }
            entry.distinct = quint32(column.values.size());
            column.values = {};
            view.valueOffsets = dictionary.offsets;
            view.valueBytes = dictionary.bytes;
            view.codes = column.codes;
            chunk += dictionaryChunks;
        } else {
            entry.blocks = quint32(column.blocks.size());
            for (const TextBlockData &b : column.blocks)
                view.blocks.push_back({b.bytes, b.offsets, b.nulls, b.exceptionRows,
                                       b.exceptionBits, b.exceptionBytes, b.exceptionOffsets});
            chunk += quint32(column.blocks.size() * blockChunks);
        }
        image->m_columnChunks.emplace_back(entry.firstChunk, chunk - entry.firstChunk);
        image->m_columns.push_back(std::move(view));
        built.fields.append(reinterpret_cast<const char *>(&entry), sizeof entry);
    }
    std::vector<quint64> sizes;
    for (const std::vector<std::span<const char>> &part : built.parts())
        sizes.push_back(part.front().size());
    image->m_head = CacheFile::place(built.fields, sizes);
    image->m_head.madeFrom = identity;
    image->m_size = size_t(image->m_head.fileBytes);
    image->m_blockRows = layout.blockRows;
    image->m_rowIds = built.rowIds;
    // Made here: nothing to check before use.
    image->m_checked = std::make_unique<std::atomic<quint8>[]>(built.columns.size() + 1);
    for (size_t c = 0; c <= built.columns.size(); ++c)
        image->m_checked[c] = 1;
    return image;
}

std::shared_ptr<const IndexImage> IndexImage::map(const QString &path,
                                                  const StoreIdentity &identity,
                                                  const IndexBuilder::Layout &layout)
{
    std::shared_ptr<IndexImage> image(new IndexImage);
    image->m_file = std::make_unique<CacheFile::Reader>();
    CacheFile::Reader &file = *image->m_file;
    if (!file.open(path, indexFile, identity))
        return nullptr;
    image->m_data = file.map();
    image->m_size = size_t(file.head().fileBytes);
    if (!image->m_data || !image->parse(file.head(), layout))
        return nullptr;
    return image;
}

bool IndexImage::parse(const CacheFile::Head &head, const IndexBuilder::Layout &layout)
{
    const std::span<const SearchCriterion> criteria = searchCriteriaTable();
    const size_t columns = criteria.size();
    Layout fixed;
    if (size_t(head.layout.size()) != sizeof fixed + columns * sizeof(ColumnEntry))
        return false;
    std::memcpy(&fixed, head.layout.constData(), sizeof fixed);
    // The build's blocks; every row has its id in the file: a count beyond
    // that is no count.
    if (fixed.columns != columns || fixed.blockRows == 0 || fixed.blockRows % 64 != 0 ||
        fixed.blockRows != layout.blockRows || head.parts.empty() ||
        fixed.rows > head.fileBytes / sizeof(qint64))
        return false;
    std::vector<ColumnEntry> entries(columns);
    std::memcpy(entries.data(), head.layout.constData() + sizeof fixed,
                entries.size() * sizeof(ColumnEntry));
    const std::vector<CacheFile::Part> &directory = head.parts;

    m_head = head;
    m_columnChunks.clear();
    m_checked = std::make_unique<std::atomic<quint8>[]>(entries.size() + 1);
    const size_t rows = size_t(fixed.rows);
    m_blockRows = fixed.blockRows;
    const size_t blocks = (rows + m_blockRows - 1) / m_blockRows;
    const size_t bitWords = RowBits::words(m_blockRows);
    if (directory[0].bytes != rows * sizeof(qint64))
        return false;
    m_rowIds = arrayOf<qint64>(m_data, directory[0]);
    size_t next = 1;
    m_columns.clear();
    for (size_t i = 0; i < columns; ++i) {
        const ColumnEntry &entry = entries[i];
        if (!entryAgrees(entry, criteria[i], rows, blocks, layout) || entry.firstChunk != next)
            return false;
        ColumnView view;
        view.lowered = entry.flags & loweredFlag;
        view.dictionary = entry.flags & dictionaryFlag;
        const size_t needed = view.dictionary ? dictionaryChunks : blocks * blockChunks;
        if (directory.size() - next < needed)
            return false;
        const CacheFile::Part *c = &directory[next];
        if (view.dictionary) {
            if (c[0].bytes != (size_t(entry.distinct) + 1) * sizeof(quint32) ||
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
                    c[3].bytes % sizeof(quint32) != 0 ||
                    // Lowered text is matched as it is: no row keeps its own.
                    (view.lowered && (c[3].bytes != 0 || c[5].bytes != 0)))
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
    if (column.dictionary)
        return offsetsInOrder(column.valueOffsets, column.valueBytes.size()) &&
               codesAgree(column.codes, column.distinct());
    for (size_t b = 0; b < column.blocks.size(); ++b) {
        const TextBlockView &block = column.blocks[b];
        const size_t inBlock = block.offsets.size() - 1;
        if (!offsetsInOrder(block.offsets, block.bytes.size()) ||
            !offsetsInOrder(block.exceptionOffsets, block.exceptionBytes.size()))
            return false;
        if (std::adjacent_find(block.exceptionRows.begin(), block.exceptionRows.end(),
                               std::greater_equal<>()) != block.exceptionRows.end() ||
            (!block.exceptionRows.empty() && block.exceptionRows.back() >= inBlock) ||
            !bitsAgree(block, inBlock))
            return false;
    }
    return true;
}

bool IndexImage::chunksHold(size_t first, size_t count) const
{
    for (size_t k = first; k < first + count; ++k) {
        if (!CacheFile::holds(m_data, m_head, m_head.parts[k]))
            return false;
    }
    return true;
}

bool IndexImage::read(const std::function<void()> &read) const
{
    if (!m_file) {
        read();
        return true;
    }
    if (lost())
        return false;
    if (MappingGuard::run(m_data, m_size, read) && m_file->whole())
        return true;
    m_lost.store(true, std::memory_order_release);
    return false;
}

bool IndexImage::verify(int threads, const std::atomic<bool> *stop) const
{
    if (!m_file)
        return true;
    const auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed); };
    // Chunks and columns are handed out one at a time to the threads, each
    // read under its own guard; a stop is seen between two of them.
    std::atomic<size_t> nextChunk{0};
    std::atomic<size_t> nextColumn{0};
    std::atomic<bool> good{true};
    Parallel::run(threads > 0 ? threads : Parallel::threadCount(), [&](int) {
        bool holds = true;
        for (size_t k = nextChunk++; k < m_head.parts.size() && good && !stopped();
             k = nextChunk++) {
            if (!read([&] { holds = chunksHold(k, 1); }) || !holds)
                good = false;
        }
        for (size_t c = nextColumn++; c < m_columns.size() && good && !stopped();
             c = nextColumn++) {
            if (!read([&] { holds = checkStructure(c); }) || !holds)
                good = false;
        }
    });
    if (good && stopped())
        return false;
    for (size_t c = 0; c <= m_columns.size(); ++c)
        m_checked[c] = good ? 1 : 2;
    return good;
}

bool IndexImage::damaged() const
{
    for (size_t c = 0; m_checked && c <= m_columns.size(); ++c) {
        if (m_checked[c] == 2)
            return true;
    }
    return false;
}

bool IndexImage::verifyColumns(std::span<const size_t> columns) const
{
    // Two searches may check the same column at once; both get the answer.
    const auto check = [this](size_t slot, auto &&whole) {
        if (m_checked[slot] == 0) {
            bool holds = false;
            m_checked[slot] = (read([&] { holds = whole(); }) && holds) ? 1 : 2;
        }
        return m_checked[slot] == 1 && !lost();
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

bool IndexImage::write(const QString &path, QString *failure, const std::atomic<bool> *stop) const
{
    // A mapped file is not read whole outside a guard; nor is it written
    // again, being a file already.
    if (m_file)
        return false;
    return CacheFile::write(path, indexFile, m_head.madeFrom, m_built->fields, m_built->parts(),
                            failure, stop);
}
