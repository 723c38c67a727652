#pragma once

#include "data/store/StoreIdentity.h"

#include <QString>

// Where the files the program makes from a store are kept: quorvane/ in the
// user's cache folder (XDG_CACHE_HOME), named after the store's path. Never
// beside the store, whose folder may be read-only; only an index shipped
// with a store (made by `quorvane-cli index`) lies beside it.
namespace StoreCache {

// The cache folder; empty when the system names none.
QString folder();
// An index shipped beside the store.
QString indexBeside(const QString &storePath);
// The store's index in the cache.
QString cachedIndex(const QString &storePath);
// The ranks of one of the store's columns in the cache.
QString cachedRanks(const QString &storePath, const QString &column);
// The record of a clean check of the store's pages in the cache.
QString cachedCheckRecord(const QString &storePath);

// Whether the check of every page of the store found it whole in this
// state of the file, its content included (false while the identity's
// content is not known); the check then need not run again.
bool checkedWhole(const QString &storePath, const StoreIdentity &identity);
// Records that it did, content and all. Quietly does nothing when the cache
// cannot be written or the content is not known.
void recordCheckedWhole(const QString &storePath, const StoreIdentity &identity);

} // namespace StoreCache
