#pragma once

#include <QtGlobal>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// The Mandarin readings of Chinese characters, tones dropped, as Unicode's
// Unihan database lists them (kMandarin, kHanyuPinyin and kXHC1983, every
// reading): a table generated at build time by scripts/pinyin-readings.py.
// Characters with the same readings share one set, numbered from 1.
namespace PinyinReadings {

// The set of c's readings; 0 when it has none.
quint16 setOf(char32_t c);

// The reading set of every character of a UTF-8 text in turn (0 for a
// character without readings or bytes that are not UTF-8), appended to out.
void appendSets(std::string_view utf8, std::vector<quint16> &out);

} // namespace PinyinReadings

// Latin letters typed for a run of Chinese characters: each character is
// matched by the first letter of one of its readings or by one whole
// reading (ü also as v and as u), and the run must take every letter.
// "hwjs", "huaweijs" and "huawei" all find 华为技术; 重庆 is found by "cq" and
// by "zq".
class PinyinPattern final
{
public:
    // The pattern for a needle of lower-case ASCII letters only, at most 63
    // of them; nothing for any other needle.
    static std::optional<PinyinPattern> of(std::string_view needle);

    // Whether a run of consecutive characters of the text matches.
    bool matches(std::string_view utf8) const;
    // The same for the text's reading sets (PinyinReadings::appendSets).
    bool matchesSets(std::span<const quint16> sets) const;
    // Where in sets, from from on, the first match ends (the index of its
    // last character), a run starting no earlier than from; sets.size() when
    // none does. Many texts' sets laid end to end, each followed by a 0,
    // are scanned in one pass this way.
    size_t nextMatch(std::span<const quint16> sets, size_t from) const;

private:
    PinyinPattern() = default;

    // Bit p of a state: the needle's first p letters are taken by the run
    // so far; bit m_length: all are. Per reading set, the positions a
    // reading's first letter takes (one letter on), and the whole readings
    // that take several letters: m_jumps[m_firstJump[set]..m_firstJump[set + 1]).
    struct Jump
    {
        quint8 from;
        quint8 to;
    };
    quint64 advance(quint64 state, quint16 set) const;

    unsigned m_length = 0;
    std::vector<quint64> m_byInitial; // per reading set; 0 for set 0
    // Per reading set: whether a run can start with it. Most characters
    // cannot, and are passed over by this small table alone.
    std::vector<quint8> m_canStart;
    std::vector<quint32> m_firstJump; // per reading set, and one past the last
    std::vector<Jump> m_jumps;
};
