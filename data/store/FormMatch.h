#pragma once

#include "data/store/JetFunctions.h"
#include "data/store/PinyinReadings.h"

#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

// How a filter's text, and a criterion searched in variant forms, match a
// value. SQLite calls them through the functions registerFormFunctions adds;
// the search's own scan of a column calls them on the same texts, folded
// once per value (TextForms::fold), so the two cannot disagree.
namespace FormMatch {

// The flags of FilterMatch(column, text, flags).
enum Flag {
    Variants = 1, // TextForms' variant forms folded in text and value
    Pinyin = 2,   // Latin letters also match Chinese characters by their readings
};

// A text contained in the value as it is written (% and _ are characters),
// ignoring letter case; with Pinyin, a needle of Latin letters also matches
// a run of Chinese characters by their readings (PinyinPattern).
class Contains final
{
public:
    Contains(std::string_view text, int flags);

    bool matches(std::string_view value) const;
    // For a value already folded as flags() says (TextForms::fold).
    bool matchesFolded(std::string_view folded) const { return contains(folded) || pinyin(folded); }
    bool contains(std::string_view folded) const;
    bool pinyin(std::string_view folded) const { return m_pinyin && m_pinyin->matches(folded); }

    bool variants() const { return m_flags & Variants; }
    std::string_view foldedText() const { return m_folded; }
    const std::optional<PinyinPattern> &pinyinPattern() const { return m_pinyin; }

private:
    int m_flags;
    std::string m_folded;
    std::optional<PinyinPattern> m_pinyin;
};

// LIKE over both texts in their variant forms: a criterion that starts
// with or contains its pattern, searched with 繁简通搜.
class FormsLike final
{
public:
    explicit FormsLike(std::string_view pattern);

    bool matches(std::string_view value) const;
    // For a value folded with variants (TextForms::fold).
    bool matchesFolded(std::string_view folded) const { return m_pattern.matchesMapped(folded); }
    const JetText::LikePattern &pattern() const { return m_pattern; }

private:
    JetText::LikePattern m_pattern;
};

} // namespace FormMatch

// Adds FilterMatch(value, text, flags) and FormsLike(value, pattern) to an
// SQLite connection: 1 when the value matches, 0 when not, NULL for a NULL
// value.
void registerFormFunctions(sqlite3 *db);
