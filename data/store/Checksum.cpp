#include "data/store/Checksum.h"

#include <zlib.h>

#include <algorithm>

quint32 checksum(quint32 crc, const void *data, size_t size)
{
    // zlib takes at most 4 GiB a call.
    const auto *bytes = static_cast<const Bytef *>(data);
    uLong value = crc;
    while (size > 0) {
        const uInt part = uInt(std::min<size_t>(size, 1u << 30));
        value = crc32(value, bytes, part);
        bytes += part;
        size -= part;
    }
    return quint32(value);
}
