/*
 * Finds where a search's criteria matched a column's value, for highlighting. Each criterion's
 * pattern is mapped to code points by mapText() and split at % into segments once, in the
 * constructor or of(). ranges() maps each value the same way, seeks the segments in order, and
 * turns mapped positions back into UTF-16 spans through the from and to tables. Ranges from
 * several criteria on one column are then merged.
 */
#include "data/search/MatchRanges.h"

#include <QList>

#include <algorithm>

namespace {

// A text mapped as the search maps it, one character at a time, each mapped
// character remembering the UTF-16 span of the one it came from. Qt maps
// letter case character by character, so this gives the search's mapping of
// the whole text.
struct MappedText
{
    // from and to run parallel to text: each entry is the UTF-16 start and end of the source
    // character. A character that maps to several code points gives them all the same span.
    std::u32string text;
    std::vector<qsizetype> from;
    std::vector<qsizetype> to;
};

MappedText mapText(const QString &text, bool lowerCase)
{
    MappedText mapped;
    mapped.text.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size();) {
        // A lone surrogate counts as one unit. Its value is at least 0x80, so it goes through Qt's
        // mapping.
        const bool pair =
            text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const qsizetype length = pair ? 2 : 1;
        const char32_t c = pair ? QChar::surrogateToUcs4(text[i], text[i + 1]) : text[i].unicode();
        // Only A–Z are lowered here, as LIKE folds ASCII: 'Q' (0x51) becomes 'q' (0x71).
        if (c < 0x80) {
            mapped.text.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
            mapped.from.push_back(i);
            mapped.to.push_back(i + length);
        } else {
            // Taking 1 or 2 units keeps a surrogate pair together, so Qt maps the whole character.
            const QString one = text.mid(i, length);
            for (const char32_t m : (lowerCase ? one.toLower() : one.toCaseFolded()).toUcs4()) {
                mapped.text.push_back(m);
                mapped.from.push_back(i);
                mapped.to.push_back(i + length);
            }
        }
        i += length;
    }
    return mapped;
}

bool matchesAt(const std::u32string &text, size_t at, const std::u32string &segment, bool wildcards)
{
    // A segment running past the end cannot match. This check comes before any read beyond the
    // text.
    if (at + segment.size() > text.size())
        return false;
    for (size_t k = 0; k < segment.size(); ++k) {
        // With wildcards, '_' matches any one mapped code point.
        if (segment[k] != text[at + k] && !(wildcards && segment[k] == U'_'))
            return false;
    }
    return true;
}

size_t find(const std::u32string &text, size_t from, const std::u32string &segment, bool wildcards)
{
    if (!wildcards)
        return text.find(segment, from);
    // Tries each start in turn, since '_' rules out std::u32string::find.
    for (size_t at = from; at + segment.size() <= text.size(); ++at) {
        if (matchesAt(text, at, segment, true))
            return at;
    }
    return std::u32string::npos;
}

} // namespace

MatchRanges::MatchRanges(const std::vector<SearchCondition> &conditions)
{
    for (const SearchCondition &condition : conditions) {
        const SearchCriterion &definition = condition.definition();
        Criterion criterion;
        criterion.column = definition.column;
        // Ignoring case follows LCase, with no wildcards. Every other kind of match takes % and _
        // as LIKE does.
        criterion.lowerCase = definition.match == SearchMatch::ContainsIgnoringCase;
        criterion.wildcards = !criterion.lowerCase;
        const std::u32string pattern = mapText(condition.value, criterion.lowerCase).text;
        if (criterion.wildcards) {
            size_t start = 0;
            for (;;) {
                // "a%%b" splits into "a", "", "b". At the last segment percent is npos, and substr
                // takes the rest.
                const size_t percent = pattern.find(U'%', start);
                criterion.segments.push_back(pattern.substr(start, percent - start));
                if (percent == std::u32string::npos)
                    break;
                start = percent + 1;
            }
        } else {
            criterion.segments.push_back(pattern);
        }
        // "%x" begins with an empty segment, so even a StartsWith criterion may match anywhere.
        criterion.anchored =
            definition.match == SearchMatch::StartsWith && !criterion.segments.front().empty();
        // A pattern made only of % keeps no segment and is dropped, so it marks nothing.
        std::erase_if(criterion.segments, [](const std::u32string &s) { return s.empty(); });
        if (!criterion.segments.empty())
            m_criteria.push_back(std::move(criterion));
    }
}

MatchRanges MatchRanges::of(const SearchCriteria &criteria)
{
    const std::optional<SearchStatements> statements = BuildSearchStatement(criteria);
    if (!statements)
        return MatchRanges();
    MatchRanges ranges(statements->conditions);
    // A filter's text as it is written, folded as LIKE folds; what pinyin
    // or the variant forms matched is not marked.
    for (const SearchFilter &filter : statements->filters) {
        Criterion criterion;
        criterion.column = filter.column;
        // wildcards stays false here, so a filter's % and _ are sought literally.
        criterion.segments.push_back(mapText(filter.text, false).text);
        ranges.m_criteria.push_back(std::move(criterion));
    }
    return ranges;
}

bool MatchRanges::covers(const QString &column) const
{
    return std::any_of(m_criteria.begin(), m_criteria.end(),
                       [&](const Criterion &c) { return c.column == column; });
}

std::vector<TextRange> MatchRanges::ranges(const QString &column, const QString &text) const
{
    std::vector<TextRange> found;
    for (const Criterion &criterion : m_criteria) {
        if (criterion.column != column || text.isEmpty())
            continue;
        const MappedText mapped = mapText(text, criterion.lowerCase);
        const std::u32string &t = mapped.text;
        // Each segment at its first place after the one before: the
        // leftmost match, and of those the shortest.
        for (size_t from = 0; from < t.size();) {
            const std::u32string &head = criterion.segments.front();
            // An anchored criterion is tried only at position 0, once.
            const size_t start =
                criterion.anchored
                    ? (matchesAt(t, 0, head, criterion.wildcards) ? 0 : std::u32string::npos)
                    : find(t, from, head, criterion.wildcards);
            if (start == std::u32string::npos)
                break;
            size_t end = start + head.size();
            bool whole = true;
            // Every later segment must be found after the previous one ends.
            for (size_t k = 1; k < criterion.segments.size() && whole; ++k) {
                const size_t at = find(t, end, criterion.segments[k], criterion.wildcards);
                whole = at != std::u32string::npos;
                if (whole)
                    end = at + criterion.segments[k].size();
            }
            // A later start would only search further right, so no later occurrence can succeed
            // either.
            if (!whole)
                break;
            // In "a😀b", the segment "😀b" covers mapped indices 1–2. Here from[1] is 1 and to[2] is
            // 4, which gives {1, 3}.
            const qsizetype first = mapped.from[start];
            found.push_back({first, mapped.to[end - 1] - first});
            if (criterion.anchored)
                break;
            // The next search begins where this match ended, so a criterion's occurrences never
            // overlap.
            from = end;
        }
    }
    // Criteria on one column could overlap: the union, in order; parts that
    // only touch stay apart.
    std::sort(found.begin(), found.end(),
              [](const TextRange &a, const TextRange &b) { return a.start < b.start; });
    std::vector<TextRange> merged;
    for (const TextRange &range : found) {
        // The comparison is strict: {0,2} and {2,3} stay apart, while {0,3} and {2,3} merge into
        // {0,5}.
        if (!merged.empty() && range.start < merged.back().start + merged.back().length) {
            TextRange &last = merged.back();
            last.length =
                std::max(last.start + last.length, range.start + range.length) - last.start;
        } else {
            merged.push_back(range);
        }
    }
    return merged;
}
