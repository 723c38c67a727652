#pragma once

#include "data/search/Query.h"

#include <QStringList>

#include <functional>
#include <span>

class QIODevice;

namespace TableExport {

// Told of the rows (or bytes) written so far and their number; false cancels.
using Progress = std::function<bool(qint64 done, qint64 total)>;

// Takes a table row by row and writes it to a device. Row values must be
// followed by a NUL byte, as SQLite's and QByteArray's texts are.
class Writer
{
public:
    virtual ~Writer() = default;
    virtual void writeHeader(const QStringList &names) = 0;
    virtual void writeRow(std::span<const FieldView> row) = 0;
    // Writes whatever is still held, telling progress of the bytes. Returns
    // false when progress cancelled. Throws QuorvaneError.
    virtual bool finish(const Progress &progress = {}) = 0;
};

// A device refused to take the bytes: the caller, who knows the file,
// says why.
struct DeviceWriteError
{};

// Gives the device all size bytes, or throws DeviceWriteError.
void writeAll(QIODevice *device, const char *data, qint64 size);

} // namespace TableExport
