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
    StoreIdentity identity;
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
        std::memcpy(values.data(), parts[part].constData(), values.size() * sizeof(T));
        return values;
    }
    template<typename T> void setArray(size_t part, const std::vector<T> &values)
    {
        parts[part] = QByteArray(reinterpret_cast<const char *>(values.data()),
                                 qsizetype(values.size() * sizeof(T)));
    }
};
