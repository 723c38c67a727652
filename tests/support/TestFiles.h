#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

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

// Runs change on the file at path, then puts its access and modification
// times back as they were (as touch -d does): a change that neither the
// file's size nor its time shows, when change keeps the size.
void keepingTimes(const QString &path, const std::function<void()> &change);
// Writes to over the one run of from in the file's bytes, in place (the
// same file, as long as before); fails the test unless from is there once
// and to is as long.
void replaceBytes(const QString &path, const QByteArray &from, const QByteArray &to);
