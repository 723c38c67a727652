#pragma once

#include <QByteArray>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

// The parts of Jet SQL that the search statements rely on, added to an
// SQLite connection: InStr, LCase, and a LIKE that ignores letter case in
// every alphabet as Jet's does (SQLite's own folds only A to Z); and the
// filters' own functions (registerFormFunctions), which the statements use
// beside them.
void registerJetFunctions(sqlite3 *db);

namespace JetText {

// Decodes one UTF-8 sequence at s (n bytes available). Returns its length,
// or 0 when the bytes are not valid UTF-8.
int decodeUtf8(const unsigned char *s, size_t n, char32_t &c);

// Jet's LIKE: % any run of characters, _ one character, letter case ignored.
bool like(const QByteArray &pattern, const QByteArray &text);

// The same mappings on byte strings, written into out. Text that is not
// UTF-8 keeps its bytes where no letter with case beyond ASCII is near.
void lowerCase(std::string_view utf8, std::string &out);
void caseFold(std::string_view utf8, std::string &out);

// True when InStr(1, lowered, loweredNeedle, 0) <> 0, both texts already
// lower-cased by LCase: the business scope's condition.
bool instrFound(std::string_view lowered, std::string_view loweredNeedle);

// A LIKE pattern, folded and split once per statement rather than per row.
// The SQL function like() and the search index both match through it, so
// that the two cannot disagree.
class LikePattern final
{
public:
    explicit LikePattern(std::string_view pattern);

    bool matches(std::string_view text) const;

    // Whether the text must be folded (caseFold) before matchesMapped; when
    // not, matchesMapped takes the text as it is. Either way the answer is
    // that of matches on the original text.
    bool needsFolding() const { return m_needsFolding; }
    bool matchesMapped(std::string_view text) const;

    // For '%x%' (x not empty, no other wildcard): x folded. The pattern
    // then matches exactly the mapped texts that contain x.
    std::optional<std::string_view> containedText() const;
    // For 'x%' (no other wildcard): x folded.
    std::optional<std::string_view> prefixText() const;

private:
    bool matchSegments(std::string_view text) const;
    bool matchWildcards(std::string_view text) const;

    std::string m_folded;
    std::vector<std::string> m_segments;
    bool m_hasUnderscore = false;
    bool m_needsFolding = true;
};

} // namespace JetText
