#pragma once

#include <QtGlobal>

#include <cstddef>

// The CRC-32C (Castagnoli's, in the processor's own instruction through
// ISA-L), continued from crc over data; any size. The one checksum of the
// program: a store's every byte, read at every opening, and the files made
// from it (their heads and parts, checked as a search reads them), so the
// fastest the machine has.
quint32 checksum(quint32 crc, const void *data, size_t size);
