#pragma once

#include "data/search/IndexBuilder.h"
#include "data/store/CacheFile.h"
#include "data/store/StoreIdentity.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// Bitmaps of rows, as the image keeps them (which rows are NULL, which keep
// their own text) and as a search marks the rows it found: row i is bit
// i % 64 of word i / 64.
namespace RowBits {
inline size_t words(size_t rows)
{
    return (rows + 63) / 64;
}
inline bool test(std::span<const quint64> bits, size_t row)
{
    return (bits[row / 64] >> (row % 64)) & 1;
}
inline void set(std::span<quint64> bits, size_t row)
{
    bits[row / 64] |= quint64(1) << (row % 64);
}
inline void clear(std::span<quint64> bits, size_t row)
{
    bits[row / 64] &= ~(quint64(1) << (row % 64));
}
} // namespace RowBits

// One column's text for a block of rows, as the index searches it: every
// value mapped (folded for LIKE, lower-cased for LCase) and laid end to end.
struct TextBlockView
{
    std::string_view bytes;
    std::span<const quint32> offsets; // rows + 1
    std::span<const quint64> nulls;
    // Rows whose folded text differs from the stored one: a pattern that
    // needs no folding is matched against their own text.
    std::span<const quint32> exceptionRows;
    std::span<const quint64> exceptionBits;
    std::string_view exceptionBytes;
    std::span<const quint32> exceptionOffsets;

    std::string_view text(size_t row) const
    {
        return bytes.substr(offsets[row], offsets[row + 1] - offsets[row]);
    }
    // The row's own text when it differs from the mapped one.
    std::optional<std::string_view> original(size_t row) const;
};

// A searched column: while it has few distinct values, each row holds the
// code of its value (0 for NULL); otherwise its mapped text in blocks.
struct ColumnView
{
    bool lowered = false; // LCase (the business scope) rather than LIKE's folding
    bool dictionary = false;
    std::span<const quint32> valueOffsets; // distinct values + 1
    std::string_view valueBytes;
    std::span<const quint16> codes; // one per row
    std::vector<TextBlockView> blocks;

    size_t distinct() const { return valueOffsets.empty() ? 0 : valueOffsets.size() - 1; }
    std::string_view value(size_t i) const
    {
        return valueBytes.substr(valueOffsets[i], valueOffsets[i + 1] - valueOffsets[i]);
    }
};

// The search index laid out as one run of bytes, the same in memory and in
// a file: a cache file (data/store/CacheFile) whose layout is the number of
// rows, the rows per block and an entry per column (what kind of column,
// its distinct values or blocks, its first chunk), and whose parts are the
// chunks: the row ids, then each column's arrays, each with its checksum.
// A file is mapped and searched in place; nothing is parsed or copied when
// it is opened beyond its head.
class IndexImage final
{
public:
    // What the build hands over, column by column.
    struct TextBlockData
    {
        std::string bytes;
        std::vector<quint32> offsets;
        std::vector<quint64> nulls;
        std::vector<quint32> exceptionRows;
        std::vector<quint64> exceptionBits;
        std::string exceptionBytes;
        std::vector<quint32> exceptionOffsets;
    };
    struct ColumnData
    {
        bool lowered = false;
        bool dictionary = false;
        std::vector<std::string> values;
        std::vector<quint16> codes;
        std::vector<TextBlockData> blocks;
    };

    // The index of these columns, a column for each criterion of
    // searchCriteriaTable() as the build lays it out, searched where the
    // build made it and written from there: nothing is copied. Throws
    // std::bad_alloc.
    static std::shared_ptr<const IndexImage> fromData(const StoreIdentity &identity,
                                                      const IndexBuilder::Layout &layout,
                                                      std::vector<qint64> &&rowIds,
                                                      std::vector<ColumnData> &&columns);

    // Maps a file written by write(). Nothing when it is not an index of
    // this version built from the store of this identity, or its layout is
    // not what the build, laying out in this layout, makes of the criteria
    // table (each column's kind and flags, the counts, every chunk's size);
    // the chunks' checksums and what their arrays hold are checked by
    // verify(), which may take a while.
    static std::shared_ptr<const IndexImage> map(const QString &path, const StoreIdentity &identity,
                                                 const IndexBuilder::Layout &layout);

    // Writes an image built here to path whole or not at all (a temporary
    // file in the same folder renamed over it), from the build's buffers.
    // Returns false, touching nothing, when that cannot be done, the image is
    // a mapped file or stop is raised meanwhile, and says why in failure when
    // asked.
    bool write(const QString &path, QString *failure = nullptr,
               const std::atomic<bool> *stop = nullptr) const;

    // Whether every chunk's checksum holds and the arrays are what the build
    // writes (every offset within its text and ascending, the codes numbered
    // as the rows first show each value, no NULL row with text, the rows
    // keeping their own text those their bits mark), split over this many
    // threads (0: every core); false too when the file was lost meanwhile,
    // or stop was raised (then nothing is taken for checked).
    bool verify(int threads = 0, const std::atomic<bool> *stop = nullptr) const;
    // The same for the row ids and these columns alone, each checked once:
    // what a search on them reads, checked before its first use.
    bool verifyColumns(std::span<const size_t> columns) const;
    // Whether a check found a part damaged: nothing read from the image can
    // be trusted, and whoever holds it drops it, as a lost one.
    bool damaged() const;
    // The checksum of the file's head, which vouches for every part's: what
    // the whole file holds, wherever it lies.
    quint32 headChecksum() const { return m_head.crc; }

    // Runs read, which reads the image's bytes (through the spans of
    // rowIds() and column()), guarded by MappingGuard when they are a
    // mapped file: false when a page of the file was gone or it is no longer
    // as long as it was (another process cut it short; the bytes read from a
    // last page cut in two are zeros, not a fault), and the image is lost
    // from then on. read must leave nothing to destroy when it is cut short
    // (see MappingGuard::run): whatever it fills is made before it.
    //
    // A guard rather than a read lease or a private copy: it costs nothing
    // per byte on the search's path (per region, a jump buffer and a look
    // at the file's length), keeps the page cache shared, and holds for
    // files we do not own (an index shipped read-only beside the store),
    // where no lease can be taken.
    bool read(const std::function<void()> &read) const;
    // Whether the mapped file was found cut short: nothing read from it can
    // be trusted, and whoever holds the image drops it.
    bool lost() const { return m_lost.load(std::memory_order_acquire); }

    size_t rowCount() const { return m_rowIds.size(); }
    size_t blockRows() const { return m_blockRows; }
    std::span<const qint64> rowIds() const { return m_rowIds; }
    const ColumnView &column(size_t i) const { return m_columns[i]; }
    size_t columnCount() const { return m_columns.size(); }
    // The bytes of the image: private memory for one built here, the page
    // cache's for a mapped file.
    size_t bytes() const { return m_size; }
    bool isMapped() const { return m_file != nullptr; }
    // The state of the store the image was made from, as its head records it.
    const StoreIdentity &madeFrom() const { return m_head.madeFrom; }

    IndexImage(const IndexImage &) = delete;
    IndexImage &operator=(const IndexImage &) = delete;
    ~IndexImage();

private:
    IndexImage() = default;
    bool parse(const CacheFile::Head &head, const IndexBuilder::Layout &layout);
    bool checkStructure(size_t column) const;
    bool chunksHold(size_t first, size_t count) const;

    struct Built;
    std::unique_ptr<CacheFile::Reader> m_file; // when mapped
    std::unique_ptr<Built> m_built;            // when built here
    const char *m_data = nullptr;
    size_t m_size = 0;
    size_t m_blockRows = 0;
    std::span<const qint64> m_rowIds;
    std::vector<ColumnView> m_columns;
    CacheFile::Head m_head;                                // the chunks are its parts
    std::vector<std::pair<size_t, size_t>> m_columnChunks; // first, count
    // Per column, then the row ids: 0 not checked yet, 1 whole, 2 damaged.
    std::unique_ptr<std::atomic<quint8>[]> m_checked;
    mutable std::atomic<bool> m_lost{false};
};
