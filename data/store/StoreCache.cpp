#include "data/store/StoreCache.h"

#include "data/store/CacheFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

const QString indexSuffix = QStringLiteral(".quorvane-index");
const QString ranksSuffix = QStringLiteral(".quorvane-ranks");
const QString checkSuffix = QStringLiteral(".checked");
// The record of a clean check: this text, then the identity's bytes (its
// content included from version 2 on).
const QByteArray checkRecordHead = QByteArrayLiteral("quorvane check 2\n");

// Stores at different paths never share a name; the same store reached by
// another spelling of its path does.
QString cacheName(const QString &storePath)
{
    QString canonical = QFileInfo(storePath).canonicalFilePath();
    if (canonical.isEmpty())
        canonical = QFileInfo(storePath).absoluteFilePath();
    return QString::fromLatin1(
        QCryptographicHash::hash(QFile::encodeName(canonical), QCryptographicHash::Sha256)
            .toHex()
            .left(32));
}

QString inCache(const QString &storePath, const QString &suffix)
{
    const QString dir = StoreCache::folder();
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + cacheName(storePath) + suffix;
}

QByteArray checkRecord(const StoreIdentity &identity)
{
    return checkRecordHead + QByteArray(reinterpret_cast<const char *>(&identity), sizeof identity);
}

} // namespace

namespace StoreCache {

QString folder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return base.isEmpty() ? QString() : base + QStringLiteral("/quorvane");
}

QString indexBeside(const QString &storePath)
{
    return storePath + indexSuffix;
}

QString cachedIndex(const QString &storePath)
{
    return inCache(storePath, indexSuffix);
}

QString cachedRanks(const QString &storePath, const QString &column)
{
    // Column names are any text; their hash makes a file name of them.
    const QString name = QString::fromLatin1(
        QCryptographicHash::hash(column.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    return inCache(storePath, QLatin1Char('.') + name + ranksSuffix);
}

QString cachedCheckRecord(const QString &storePath)
{
    return inCache(storePath, checkSuffix);
}

bool checkedWhole(const QString &storePath, const StoreIdentity &identity)
{
    QFile file;
    if (identity.content == 0 || !CacheFile::openForReading(file, cachedCheckRecord(storePath)))
        return false;
    const QByteArray expected = checkRecord(identity);
    return file.read(expected.size() + 1) == expected;
}

void recordCheckedWhole(const QString &storePath, const StoreIdentity &identity)
{
    const QString path = cachedCheckRecord(storePath);
    if (identity.content == 0 || path.isEmpty() || !QDir().mkpath(QFileInfo(path).path()))
        return;
    const QByteArray record = checkRecord(identity);
    CacheFile::write(path, {record.constData(), size_t(record.size())});
}

} // namespace StoreCache
