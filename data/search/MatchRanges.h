#pragma once

#include "data/search/Search.h"

#include <QString>

#include <vector>

// A part of a text, in UTF-16 code units, as QString counts them.
struct TextRange
{
    qsizetype start = 0;
    qsizetype length = 0;

    friend bool operator==(const TextRange &, const TextRange &) = default;
};

// Where a search's criteria matched the values of their columns, for
// showing it: matched as the search matches (the business scope lower-cased
// as LCase does, the others folded as LIKE folds them, % and _ as LIKE's
// wildcards), in characters, so a character outside the BMP is never cut.
class MatchRanges final
{
public:
    MatchRanges() = default;
    explicit MatchRanges(const std::vector<SearchCondition> &conditions);
    // The criteria of a search, trimmed as it trims them, and its filters'
    // texts where they are contained as written.
    static MatchRanges of(const SearchCriteria &criteria);

    bool isEmpty() const { return m_criteria.empty(); }
    // Whether any criterion is matched against this column.
    bool covers(const QString &column) const;

    // The parts of a value of the column that its criteria matched, in
    // order and not overlapping: for a criterion that starts the text, the
    // shortest start it matched; for one the text contains, every
    // occurrence, leftmost and shortest.
    std::vector<TextRange> ranges(const QString &column, const QString &text) const;

private:
    struct Criterion
    {
        QString column;
        bool lowerCase = false; // LCase rather than LIKE's folding
        bool anchored = false;  // the text must start with it
        bool wildcards = false; // % and _ mean what they mean to LIKE
        // Between the %s: code points, with '_' standing for any one when
        // wildcards apply.
        std::vector<std::u32string> segments;
    };

    std::vector<Criterion> m_criteria;
};
