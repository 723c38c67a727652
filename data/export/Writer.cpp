/*
 * Writes bytes to a device in one call; a short write throws DeviceWriteError.
 */
#include "data/export/Writer.h"

#include <QIODevice>

namespace TableExport {

void writeAll(QIODevice *device, const char *data, qint64 size)
{
    if (size > 0 && device->write(data, size) != size)
        throw DeviceWriteError{};
}

} // namespace TableExport
