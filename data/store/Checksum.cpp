#include "data/store/Checksum.h"

#include <isa-l/crc.h>

#include <algorithm>

namespace {

// ISA-L takes at most 2 GiB a call: it is given 1 GiB at a time.
constexpr size_t largestCall = size_t(1) << 30;

} // namespace

quint32 checksum(quint32 crc, const void *data, size_t size)
{
    // ISA-L leaves the CRC's usual inversion before and after to the caller.
    auto *bytes = static_cast<unsigned char *>(const_cast<void *>(data));
    unsigned int value = ~crc;
    while (size > 0) {
        const int part = int(std::min(size, largestCall));
        value = crc32_iscsi(bytes, part, value);
        bytes += part;
        size -= size_t(part);
    }
#if defined(__GNUC__) && defined(__x86_64__)
    // ISA-L's AVX-512 code leaves the vector registers' upper halves in use,
    // and the SSE code this thread runs next would be several times slower
    // until they are cleared (bench/README.md, "Content benchmark").
    if (__builtin_cpu_supports("avx"))
        __asm__ volatile("vzeroupper");
#endif
    return ~value;
}
