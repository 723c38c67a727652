#pragma once

#include <QtGlobal>

#include <cstddef>

// The CRC-32 (zlib's) of the files the program keeps beside its stores,
// continued from crc over data; any size.
quint32 checksum(quint32 crc, const void *data, size_t size);

// The CRC-32C (Castagnoli's, in the processor's own instruction through
// ISA-L) of a store's every byte, continued from crc over data; any size.
// A store is read whole at every opening, so this one is the fastest the
// machine has; the files' own checksum stays zlib's, as they were written.
quint32 contentChecksum(quint32 crc, const void *data, size_t size);
