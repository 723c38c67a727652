#pragma once

#include <QtGlobal>

#include <optional>
#include <span>
#include <vector>

class IndexImage;
struct SearchCondition;

// A search's conditions evaluated over an index image: each condition made
// ready once (its LIKE pattern or lowered text, and for a column of few
// values the answer for each value), then every block of rows filtered by
// each condition in turn, its text scanned whole where that is cheaper than
// row by row; the blocks are shared out among every core.
namespace IndexScan {

// The rows that met every condition: a bitmap (RowBits) per block of rows,
// and how many they are.
struct Matches
{
    std::vector<std::vector<quint64>> bits;
    qint64 total = 0;
};

// Whether the conditions can be evaluated as SQLite runs them: text holding
// U+0000 ends the statement early there, so SQLite reports its own error.
bool evaluable(std::span<const SearchCondition> conditions);
// The rows of the image that meet every condition; nothing when a part of
// the image they read is damaged (each part checked before its first use),
// the image was lost (its file cut short; see IndexImage::read), or the
// evaluation could not finish (out of memory).
std::optional<Matches> match(const IndexImage &image, std::span<const SearchCondition> conditions);
// The ids of the matched rows, in the table's order; nothing when out of
// memory or the image was lost.
std::optional<std::vector<qint64>> rowIds(const IndexImage &image, const Matches &matches);

} // namespace IndexScan
