#pragma once

#include <QByteArray>
#include <QString>

// A file's bytes, empty when it cannot be read.
QByteArray readAll(const QString &path);
// Writes bytes as the whole file, failing the test when it cannot.
void writeAll(const QString &path, const QByteArray &bytes);

// Where a cache file (an index, ranks) is cut short, as another process
// might cut it.
enum class Cut { ToZero, ToHalf, PastTheHead };
// The length of the file so cut: just past the head is a few bytes into
// its first part.
qint64 cutLength(const QString &cacheFile, Cut cut);
