#pragma once

#include "data/store/RowStream.h"

#include <functional>
#include <span>

class SqliteStatement;

// The rows of a sorted result, in the order shown, each read once and in
// the table's order: window after window of the rows shown, each window's
// rows fetched by ascending row id (page after page, every page read once
// for the window) into one buffer, then told in the order shown. A window
// holds about windowBytes of rows, so the memory stays bounded whatever
// the result's size.
namespace SortedRows {

// Tells visit the rows whose ids are rowIds (the table's order) in the
// order shown, order[i] the place in rowIds of the row shown i-th, each
// with fetch's columns: fetch takes a row id as its one parameter and gives
// that row or nothing. Missing is told the place shown of a row that is no
// longer there, and throws. Returns false when the visitor stopped. Throws
// QuorvaneError.
bool forEach(SqliteStatement &fetch, std::span<const qint64> rowIds, std::span<const quint32> order,
             const RowVisitor &visit, const std::function<void(size_t shown)> &missing);

// The bytes a window holds, for rows fetched from now on; 0 restores the
// default. A small value lets a small result take the paths of a large one.
void setWindowBytes(size_t bytes);

} // namespace SortedRows
