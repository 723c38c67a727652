/*
 * File helpers for tests: reading and writing whole files, lengths for truncating a cache file,
 * changing a file while keeping its times, and replacing bytes in place. Failures are reported
 * through Qt Test checks.
 */
#include "TestFiles.h"

#include <QFile>
#include <QTest>

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, just like an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // These checks return only from this helper. The calling test keeps running, with the failure
    // recorded.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

qint64 cutLength(const QString &cacheFile, Cut cut)
{
    const QByteArray bytes = readAll(cacheFile);
    switch (cut) {
    case Cut::ToZero:
        return 0;
    case Cut::ToHalf:
        return bytes.size() / 2;
    case Cut::PastTheHead: {
        // The header's third field: the bytes of the head.
        quint32 headBytes = 0;
        // Fewer than 16 bytes leaves headBytes at 0.
        if (bytes.size() >= 16)
            std::memcpy(&headBytes, bytes.constData() + 12, sizeof headBytes);
        return qint64(headBytes) + 8;
    }
    }
    return -1;
}

void keepingTimes(const QString &path, const std::function<void()> &change)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat before
    {};
    QCOMPARE(::stat(name.constData(), &before), 0);
    change();
    // Restores the access and modification times taken before change ran.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    QCOMPARE(::utimensat(AT_FDCWD, name.constData(), times, 0), 0);
}

void replaceBytes(const QString &path, const QByteArray &from, const QByteArray &to)
{
    // Equal sizes keep the file's length and every later offset unchanged.
    QCOMPARE(to.size(), from.size());
    QByteArray bytes = readAll(path);
    const qsizetype at = bytes.indexOf(from);
    // from must occur exactly once, otherwise the failure message shows from's bytes.
    QVERIFY2(at >= 0 && bytes.indexOf(from, at + 1) < 0, from.constData());
    bytes.replace(at, from.size(), to);
    writeAll(path, bytes);
}
