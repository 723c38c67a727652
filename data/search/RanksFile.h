#pragma once

#include "data/store/StoreIdentity.h"

#include <QString>

#include <memory>

class ColumnRanks;

// A column's ranks kept in the cache, in a cache file (data/store/CacheFile)
// whose layout is the collator's fingerprint, how the row ids and values are
// kept, the counts (of the rows ranked blank too) and the column's name, and
// whose one part holds the arrays: the row ids (unless they run without a
// gap), every row's code, and for a column whose values are kept each
// value's rank and the values' texts.
namespace RanksFile {

// Ranks written by write() for this column of the store in this state, in
// this collation's order; nothing when the file is missing, made from
// anything else, or does not hold together as ranks (ColumnRanks::fromData)
// with the counts its layout gives.
std::shared_ptr<const ColumnRanks> read(const QString &path, const StoreIdentity &identity,
                                        const QString &column);
// Whether read() may find them there, as far as the file's head tells,
// without reading the rest.
bool written(const QString &path, const StoreIdentity &identity, const QString &column);
// Writes the ranks to path whole or not at all. Returns false, touching
// nothing, when that cannot be done, and says why in failure when asked.
bool write(const QString &path, const StoreIdentity &identity, const ColumnRanks &ranks,
           QString *failure = nullptr);

} // namespace RanksFile
