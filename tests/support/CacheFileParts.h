#pragma once

#include "data/store/CacheFile.h"
#include "data/store/StoreIdentity.h"

#include <QByteArray>

#include <cstring>
#include <optional>
#include <vector>

// A cache file (data/store/CacheFile) taken apart into its kind's layout and
// its parts, to be changed and sealed again: a file whose every checksum
// holds but which says something its writer would never say, as a faulty
// writer (an older build, another program) could leave it.
struct CacheFileParts
{
    CacheFile::Kind kind{};
    StoreIdentity identity; // the state of the store the file says it was made from
    QByteArray layout;
    std::vector<QByteArray> parts;

    // Nothing unless bytes are a whole cache file, every part holding, made
    // from the store in the state identity names.
    static std::optional<CacheFileParts> of(const QByteArray &bytes, const StoreIdentity &identity);
    // The file laid out and sealed as CacheFile lays out and seals one.
    QByteArray sealed() const;

    // A field of the layout, at its byte offset.
    template<typename T> T field(qsizetype at) const
    {
        T value;
        std::memcpy(&value, layout.constData() + at, sizeof value);
        return value;
    }
    template<typename T> void setField(qsizetype at, T value)
    {
        std::memcpy(layout.data() + at, &value, sizeof value);
    }
    // A part read as an array, and an array made a part.
    template<typename T> std::vector<T> array(size_t part) const
    {
        std::vector<T> values(size_t(parts[part].size()) / sizeof(T));
        if (!values.empty())
            std::memcpy(values.data(), parts[part].constData(), values.size() * sizeof(T));
        return values;
    }
    template<typename T> void setArray(size_t part, const std::vector<T> &values)
    {
        parts[part] = QByteArray(reinterpret_cast<const char *>(values.data()),
                                 qsizetype(values.size() * sizeof(T)));
    }
};

// The index's layout, as IndexImage writes it: the rows, the rows per
// block and the columns, then an entry per column (its flags, its distinct
// values, its blocks, its first part). Part 0 holds the row ids; a column
// of codes has three parts (the values' offsets, their text, the rows'
// codes), a column of text seven per block (the text, its offsets, the
// NULL rows' bits, then the rows keeping their own text: their places,
// their bits, the text and its offsets).
namespace IndexFields {
constexpr qsizetype rows = 0;
constexpr qsizetype blockRows = 8;
constexpr qsizetype flags = 0;
constexpr qsizetype distinct = 4;
constexpr qsizetype blocks = 8;
constexpr qsizetype firstPart = 12;
constexpr quint32 loweredFlag = 1;
constexpr quint32 dictionaryFlag = 2;
constexpr size_t codeParts = 3;
constexpr size_t textBlockParts = 7;
// Where one of the fields above lies in a column's entry.
qsizetype entry(size_t column, qsizetype field);
} // namespace IndexFields

// The ranks' layout, as RanksFile writes it: the collation, the flags, the
// rows, the first row id, the blank rank, the values, their bytes and the
// rows ranked blank, then the column's name.
namespace RanksFields {
constexpr qsizetype collation = 0;
constexpr qsizetype flags = 4;
constexpr qsizetype rows = 8;
constexpr qsizetype blankRank = 24;
constexpr qsizetype values = 28;
constexpr qsizetype valueBytes = 32;
constexpr qsizetype blankRows = 36;
constexpr qsizetype name = 40;
constexpr quint32 denseFlag = 1;
} // namespace RanksFields

// The ranks' one part as its arrays: the row ids (unless they run without
// a gap), the rows' codes, and while the values are kept each one's rank,
// the offsets of their texts and the texts.
struct RanksArrays
{
    std::vector<qint64> rowIds;
    std::vector<quint32> codes;
    std::vector<quint32> valueRank;
    std::vector<quint32> offsets;
    QByteArray valueBytes;

    explicit RanksArrays(const CacheFileParts &file);
    // Makes them the file's part, its layout's count of the texts' bytes
    // with it.
    void store(CacheFileParts &file) const;
    QByteArray value(size_t v) const;
    void setValue(size_t v, const QByteArray &text);
};
