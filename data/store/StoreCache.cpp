#include "data/store/StoreCache.h"

#include "data/store/CacheFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstring>

namespace {

const QString indexSuffix = QStringLiteral(".quorvane-index");
const QString ranksSuffixEnd = QStringLiteral(".quorvane-ranks");
const QString checkSuffix = QStringLiteral(".checked");
// The record of a clean check: this text, then the identity's bytes (its
// content included from version 2 on; of a store's pages, or of a file made
// from it, checked whole, from version 3 on).
const QByteArray checkRecordHead = QByteArrayLiteral("quorvane check 3\n");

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

// A column's ranks: column names are any text; their hash makes a name of them.
QString ranksSuffix(const QString &column)
{
    const QString name = QString::fromLatin1(
        QCryptographicHash::hash(column.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    return QLatin1Char('.') + name + ranksSuffixEnd;
}

// The names that can be had (the cache's is empty without a cache folder).
QStringList withName(const QStringList &paths)
{
    QStringList named;
    for (const QString &path : paths) {
        if (!path.isEmpty())
            named << path;
    }
    return named;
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

QString ranksBeside(const QString &storePath, const QString &column)
{
    return storePath + ranksSuffix(column);
}

QString cachedRanks(const QString &storePath, const QString &column)
{
    return inCache(storePath, ranksSuffix(column));
}

QStringList ranksPlaces(const QString &storePath, const QString &column)
{
    return withName({ranksBeside(storePath, column), cachedRanks(storePath, column)});
}

QString cachedCheckRecord(const QString &path)
{
    return inCache(path, checkSuffix);
}

bool checkedWhole(const QString &path, const StoreIdentity &state)
{
    QFile file;
    if (state.content == 0 || !CacheFile::openForReading(file, cachedCheckRecord(path)))
        return false;
    const QByteArray record = file.read(checkRecordHead.size() + qsizetype(sizeof state) + 1);
    if (record.size() != checkRecordHead.size() + qsizetype(sizeof state) ||
        !record.startsWith(checkRecordHead))
        return false;
    // What the file holds, wherever it lies and whenever it was written.
    StoreIdentity recorded;
    std::memcpy(&recorded, record.constData() + checkRecordHead.size(), sizeof recorded);
    return recorded.content == state.content && state.admits(recorded);
}

void recordCheckedWhole(const QString &path, const StoreIdentity &state)
{
    const QString record = cachedCheckRecord(path);
    if (state.content == 0 || record.isEmpty() || !QDir().mkpath(QFileInfo(record).path()))
        return;
    const QByteArray bytes = checkRecord(state);
    CacheFile::write(record, {bytes.constData(), size_t(bytes.size())});
}

} // namespace StoreCache
