#include "TestFiles.h"

#include <QFile>
#include <QTest>

#include <cstring>

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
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
        if (bytes.size() >= 16)
            std::memcpy(&headBytes, bytes.constData() + 12, sizeof headBytes);
        return qint64(headBytes) + 8;
    }
    }
    return -1;
}
