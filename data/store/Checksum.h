#pragma once

#include <QtGlobal>

#include <cstddef>

// The CRC-32 (zlib's) of the files the program keeps beside its stores,
// continued from crc over data; any size.
quint32 checksum(quint32 crc, const void *data, size_t size);
