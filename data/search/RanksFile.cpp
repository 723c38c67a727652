/*
 * Saves a column's ranks to a cache file and loads them back through CacheFile. write flattens the
 * ranks' data into a 40-byte Layout followed by the column's UTF-8 name, which form the head, and
 * one part holding five arrays back to back. read opens the file against the store identity,
 * checks the head with layoutOf, sizes the arrays from it, reads the part into them and rebuilds
 * the ranks with ColumnRanks::fromData. written runs only the open and head checks. The part is a
 * plain concatenation, so the arrays in write must be listed in the same order as the spans in
 * read.
 */
#include "data/search/RanksFile.h"

#include "data/search/ColumnRanks.h"
#include "data/store/CacheFile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

// Raised whenever the layout or the meaning of the file changes.
constexpr CacheFile::Kind ranksFile{{'Q', 'V', 'R', 'A', 'N', 'K', '\r', '\n'}, 3};
constexpr quint32 denseFlag = 1; // row ids from firstId on, none stored
constexpr quint32 keptFlag = 2;  // codes are value ids, values follow
// Upper bound on the column name's UTF-8 length in the head, checked before the name is compared.
constexpr qsizetype maxColumnBytes = 1024;

// The ranks' own fields in the file's layout, followed by the column's
// name in UTF-8.
struct Layout
{
    quint32 collation;
    quint32 flags;
    quint64 rows;
    qint64 firstId;
    quint32 blankRank;
    quint32 values;
    quint32 valueBytes;
    // Rows ranked blank: what tells, where the values are not kept, whether
    // the last rank is the blanks' or a value's.
    quint32 blankRows;
};
// The struct is copied byte for byte into and out of the head, so any change to its size or
// padding changes what every file means.
static_assert(sizeof(Layout) == 40, "written into files as it is");

// The layout of a file whose head was checked: nothing unless it is of this
// column and collation, its counts make sense, and its part is as long as
// they say. Every size is checked against the file before anything is
// allocated for it.
std::optional<Layout> layoutOf(const CacheFile::Head &head, const QString &column)
{
    Layout layout;
    // The head holds the struct and then the name; a head shorter than the struct gives a negative
    // count and is rejected before memcpy reads from it.
    const qsizetype nameBytes = head.layout.size() - qsizetype(sizeof layout);
    if (nameBytes < 0 || nameBytes > maxColumnBytes || head.parts.size() != 1)
        return std::nullopt;
    std::memcpy(&layout, head.layout.constData(), sizeof layout);
    if (head.layout.sliced(sizeof layout) != column.toUtf8() ||
        layout.collation != ColumnRanks::collationFingerprint())
        return std::nullopt;
    const bool dense = layout.flags & denseFlag;
    const bool kept = layout.flags & keptFlag;
    const quint64 values = layout.values;
    // Bytes the part must hold: 8 per stored row id, 4 per code, then for kept values 4 per rank
    // and 4 per offset (one more offset than values), then the texts. Example: 10 rows, not dense,
    // 3 kept values, 20 text bytes: 80 + 40 + 12 + 16 + 20 = 168.
    const quint64 expected = (dense ? 0 : layout.rows * 8) + layout.rows * 4 +
                             (kept ? values * 4 + (values + 1) * 4 : 0) + layout.valueBytes;
    // Rejects row counts beyond 32 bits, kept values without a single entry, stray value data when
    // nothing is kept, unknown flag bits, more blank rows than rows, and a part whose length
    // differs from the computed one.
    if (layout.rows > std::numeric_limits<quint32>::max() || (kept && values == 0) ||
        (!kept && (values != 0 || layout.valueBytes != 0)) ||
        (layout.flags & ~(denseFlag | keptFlag)) || layout.blankRows > layout.rows ||
        head.parts.front().bytes != expected)
        return std::nullopt;
    return layout;
}

// A row is blank when its rank equals blankRank; a code is the rank itself when no value ranks are
// kept, and otherwise indexes valueRank. Example: codes {0,2,1}, valueRank {5,3,7}, blankRank 5:
// only code 0 maps to 5, so the result is 1.
quint32 blankRows(const ColumnRanks::Data &data)
{
    const quint32 blank = data.blankRank;
    return quint32(std::count_if(data.codes.begin(), data.codes.end(), [&](quint32 code) {
        return (data.valueRank.empty() ? code : data.valueRank[code]) == blank;
    }));
}

} // namespace

namespace RanksFile {

bool write(const QString &path, const StoreIdentity &identity, const ColumnRanks &ranks,
           QString *failure)
{
    const ColumnRanks::Data &data = ranks.data();
    // Offsets of each value's end in the concatenated UTF-8, after a leading 0. Example: values ""
    // and "北京" give {0, 0, 6}.
    std::vector<quint32> offsets{0};
    std::string valueBytes;
    for (const QString &value : data.values) {
        valueBytes += value.toStdString();
        offsets.push_back(quint32(valueBytes.size()));
    }
    const bool kept = !data.valueRank.empty();
    Layout layout{};
    layout.collation = ColumnRanks::collationFingerprint();
    // An empty row-id array is written as dense, so none are stored.
    layout.flags = (data.rowIds.empty() ? denseFlag : 0) | (kept ? keptFlag : 0);
    layout.rows = data.rowCount;
    layout.firstId = data.firstId;
    layout.blankRank = data.blankRank;
    layout.values = kept ? quint32(data.valueRank.size()) : 0;
    layout.valueBytes = quint32(valueBytes.size());
    // Stored so that read can recount blank rows in the rebuilt ranks and compare the two.
    layout.blankRows = blankRows(data);
    const QByteArray head =
        QByteArray(reinterpret_cast<const char *>(&layout), sizeof layout) + data.column.toUtf8();
    // The empty spans of a dense or unkept column contribute no bytes, which matches the zero
    // terms in layoutOf's expected size.
    const std::vector<std::span<const char>> part{
        CacheFile::bytesOf(data.rowIds),
        CacheFile::bytesOf(data.codes),
        CacheFile::bytesOf(data.valueRank),
        kept ? CacheFile::bytesOf(offsets) : std::span<const char>(),
        CacheFile::bytesOf(valueBytes),
    };
    return CacheFile::write(path, ranksFile, identity, head, {&part, 1}, failure);
}

bool written(const QString &path, const StoreIdentity &identity, const QString &column)
{
    CacheFile::Reader file;
    // Checks only the identity and the head; the arrays are not read, so read can still fail
    // afterwards.
    return file.open(path, ranksFile, identity) && layoutOf(file.head(), column);
}

std::shared_ptr<const ColumnRanks> read(const QString &path, const StoreIdentity &identity,
                                        const QString &column)
{
    CacheFile::Reader file;
    if (!file.open(path, ranksFile, identity))
        return nullptr;
    const std::optional<Layout> layout = layoutOf(file.head(), column);
    if (!layout)
        return nullptr;
    const bool dense = layout->flags & denseFlag;
    const bool kept = layout->flags & keptFlag;
    const size_t values = layout->values;

    try {
        ColumnRanks::Data data;
        // Each buffer is sized from the checked layout, whose sizes together already equal the
        // part's length.
        std::vector<quint32> offsets(kept ? values + 1 : 0);
        std::vector<char> valueBytes(layout->valueBytes);
        data.rowIds.resize(dense ? 0 : size_t(layout->rows));
        data.codes.resize(size_t(layout->rows));
        data.valueRank.resize(values);
        const std::span<char> into[] = {
            CacheFile::bytesOf(data.rowIds),    CacheFile::bytesOf(data.codes),
            CacheFile::bytesOf(data.valueRank), CacheFile::bytesOf(offsets),
            CacheFile::bytesOf(valueBytes),
        };
        // Fills the five spans in the order write listed them.
        if (!file.read(0, into))
            return nullptr;
        data.column = column;
        data.rowCount = size_t(layout->rows);
        data.firstId = layout->firstId;
        data.blankRank = layout->blankRank;
        if (kept) {
            // NULL, value 0, has no text.
            if (offsets.front() != 0 || offsets[1] != 0 || offsets.back() != valueBytes.size() ||
                !std::is_sorted(offsets.begin(), offsets.end()))
                return nullptr;
            for (size_t v = 0; v < values; ++v)
                data.values << (v == ColumnRanks::nullValue
                                    ? QString()
                                    : QString::fromUtf8(valueBytes.data() + offsets[v],
                                                        offsets[v + 1] - offsets[v]));
        }
        std::shared_ptr<const ColumnRanks> ranks = ColumnRanks::fromData(std::move(data));
        // Rejects ranks whose recounted blank rows differ from the count stored in the head.
        return ranks && blankRows(ranks->data()) == layout->blankRows ? ranks : nullptr;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

} // namespace RanksFile
