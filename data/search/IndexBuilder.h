#pragma once

#include "data/store/StoreIdentity.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

class IndexImage;
class SqliteDatabase;
struct SearchCriterion;

// Reads the searched columns of 外商 from a store and lays them out as an
// IndexImage: a column of few distinct values as each row's code, any other
// as its text mapped as the search matches it (folded for LIKE, lower-cased
// for LCase), in blocks of rows.
namespace IndexBuilder {

// Reads the columns, in the row statement's order, on a connection of its
// own that sees db's snapshot (the state identity names, when it can be
// told), while the threads of the other cores map the values. Throws
// std::exception when the store has no table the index can read, when
// stop is raised, or when memory runs out.
std::shared_ptr<const IndexImage> build(const std::shared_ptr<SqliteDatabase> &db,
                                        const std::optional<StoreIdentity> &identity,
                                        const std::atomic<bool> *stop = nullptr);

// How build() lays the index out, which an index read from a file must
// agree with: the rows per block (a multiple of 64), and the most distinct
// values a column is kept as codes for (past them, as text).
struct Layout
{
    size_t blockRows;
    size_t maxDistinct;
};
// The layout of indexes built from now on.
Layout layout();
// Whether a criterion's column is kept lowered, as LCase lowers it, rather
// than folded as LIKE folds it; a lowered column is matched by scanning its
// text, never kept as codes.
bool lowered(const SearchCriterion &criterion);

// Rows per block (rounded up to 64) and the most distinct values a column
// is kept as codes for, for indexes built from now on; 0 restores the
// default. Small values let a small store take the paths of a large one.
void setLayout(size_t blockRows, size_t maxDistinct);
// Whether indexes are built in the product's layout, the one files hold.
bool productLayout();

} // namespace IndexBuilder
