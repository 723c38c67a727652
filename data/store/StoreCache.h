#pragma once

#include "data/store/StoreIdentity.h"

#include <QString>
#include <QStringList>

// Where the files the program makes from a store are kept: quorvane/ in the
// user's cache folder (XDG_CACHE_HOME), named after the store's path. The
// program never writes beside the store, whose folder may be read-only; a
// package may ship files made at packaging time there (`quorvane-cli index
// --beside`), which are looked at before the cache's. One rule names both:
// a base (the store's own path beside it, a hash of that path in the cache)
// followed by the kind's suffix.
namespace StoreCache {

// The cache folder; empty when the system names none.
QString folder();
// The store's index shipped beside it.
QString indexBeside(const QString &storePath);
// The store's index in the cache.
QString cachedIndex(const QString &storePath);
// The ranks of one of the store's columns shipped beside it.
QString ranksBeside(const QString &storePath, const QString &column);
// The ranks of one of the store's columns in the cache.
QString cachedRanks(const QString &storePath, const QString &column);
// Where a column's ranks are looked for, in order: beside the store, then
// in the cache (none there when the system names no cache folder).
QStringList ranksPlaces(const QString &storePath, const QString &column);
// The record of a clean check of the file at path (a store's every page, or
// an index file whole) in the cache.
QString cachedCheckRecord(const QString &path);

// Whether a check of the file at path found it whole in this state, as far
// as it tells its content: its size, kind, counters and content, whatever
// the file's time, inode or device (false while the content is 0, not
// known); the check then need not run again.
bool checkedWhole(const QString &path, const StoreIdentity &state);
// Records that it did. Quietly does nothing when the cache cannot be
// written or the content is not known.
void recordCheckedWhole(const QString &path, const StoreIdentity &state);

} // namespace StoreCache
