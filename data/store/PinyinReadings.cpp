/*
 * Maps Chinese characters to reading sets and matches typed pinyin against runs of them.
 * setsByCharacter() expands the generated table into an array indexed by code point, and
 * appendSets() turns text into one set per character. PinyinPattern::of() compiles a needle into
 * per-set bit masks and jumps. advance() then steps a bit state through a run of characters, one
 * state bit for each count of needle letters taken.
 */
#include "data/store/PinyinReadings.h"

#include "data/store/JetFunctions.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

#include "PinyinTable.inc"

constexpr size_t syllableCount = std::size(syllableNames);
constexpr size_t setCount = std::size(setStarts) - 1;

// The set of every code point below the last with a reading, made once.
const std::vector<quint16> &setsByCharacter()
{
    static const std::vector<quint16> table = [] {
        // Sized by readingChars' last entry, as the highest code point with a reading; code points
        // not listed keep set 0.
        std::vector<quint16> made(size_t(readingChars[std::size(readingChars) - 1]) + 1, 0);
        for (size_t i = 0; i < std::size(readingChars); ++i)
            made[readingChars[i]] = readingSetOfChar[i];
        return made;
    }();
    return table;
}

} // namespace

quint16 PinyinReadings::setOf(char32_t c)
{
    const std::vector<quint16> &table = setsByCharacter();
    // Code points past the table have no reading.
    return c < table.size() ? table[c] : 0;
}

void PinyinReadings::appendSets(std::string_view utf8, std::vector<quint16> &out)
{
    const std::vector<quint16> &table = setsByCharacter();
    const auto *s = reinterpret_cast<const unsigned char *>(utf8.data());
    const size_t n = utf8.size();
    for (size_t i = 0; i < n;) {
        // An ASCII byte is one character with no reading, taken without decoding.
        if (s[i] < 0x80) {
            out.push_back(0);
            ++i;
            continue;
        }
        char32_t c;
        const int len = JetText::decodeUtf8(s + i, n - i, c);
        out.push_back(len != 0 && c < table.size() ? table[c] : 0);
        // A byte that does not decode gives set 0 and moves on by one byte, so the loop always
        // advances and each bad byte gives one entry.
        i += size_t(len ? len : 1);
    }
}

std::optional<PinyinPattern> PinyinPattern::of(std::string_view needle)
{
    // Bit m_length of a 64-bit state marks the end of the needle, so 63 letters is the most that
    // fits.
    if (needle.empty() || needle.size() > 63 ||
        !std::all_of(needle.begin(), needle.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        return std::nullopt;
    PinyinPattern pattern;
    pattern.m_length = unsigned(needle.size());
    // What each syllable does at each position of the needle, then each
    // set as the union of its syllables.
    std::vector<quint64> byInitial(syllableCount, 0);
    std::vector<std::vector<Jump>> jumps(syllableCount);
    for (size_t k = 0; k < syllableCount; ++k) {
        const std::string_view syllable(syllableNames[k]);
        for (size_t p = 0; p < needle.size(); ++p) {
            if (needle[p] != syllable[0])
                continue;
            byInitial[k] |= quint64(1) << p;
            // A whole syllable of several letters jumps from p to its end: for "huaweijs", "hua"
            // at p = 0 gives a jump from 0 to 3. One-letter syllables need no jump, since the
            // initial bit already takes that letter.
            if (syllable.size() > 1 && needle.substr(p, syllable.size()) == syllable)
                jumps[k].push_back({quint8(p), quint8(p + syllable.size())});
        }
    }
    pattern.m_byInitial.assign(setCount + 1, 0);
    // One extra entry so that m_firstJump[set + 1] ends the last set's jumps; set 0 has no jumps
    // because its first and end entries are both 0.
    pattern.m_firstJump.assign(setCount + 2, 0);
    for (size_t set = 1; set <= setCount; ++set) {
        pattern.m_firstJump[set] = quint32(pattern.m_jumps.size());
        for (quint32 i = setStarts[set - 1]; i < setStarts[set]; ++i) {
            const quint16 k = setSyllables[i];
            pattern.m_byInitial[set] |= byInitial[k];
            pattern.m_jumps.insert(pattern.m_jumps.end(), jumps[k].begin(), jumps[k].end());
        }
    }
    pattern.m_firstJump[setCount + 1] = quint32(pattern.m_jumps.size());
    pattern.m_canStart.assign(setCount + 1, 0);
    for (size_t set = 1; set <= setCount; ++set)
        pattern.m_canStart[set] = pattern.advance(0, quint16(set)) != 0;
    return pattern;
}

inline quint64 PinyinPattern::advance(quint64 state, quint16 set) const
{
    // A run may start at any character; one without readings (set 0, no
    // letter taken) ends every run.
    state |= 1;
    quint64 next = (state & m_byInitial[set]) << 1;
    for (quint32 j = m_firstJump[set]; j < m_firstJump[set + 1]; ++j) {
        if ((state >> m_jumps[j].from) & 1)
            next |= quint64(1) << m_jumps[j].to;
    }
    return next;
}

size_t PinyinPattern::nextMatch(std::span<const quint16> sets, size_t from) const
{
    // For "cq" and 重庆: 重 takes c (bit 0 to bit 1), then 庆 takes q (bit 1 to bit 2), and bit 2 is
    // done.
    const quint64 done = quint64(1) << m_length;
    const size_t n = sets.size();
    for (size_t i = from; i < n;) {
        // No run under way: pass over what none can start with.
        while (i < n && !m_canStart[sets[i]])
            ++i;
        for (quint64 state = 0; i < n;) {
            state = advance(state, sets[i++]);
            // i has already moved past the character that completed the match.
            if (state & done)
                return i - 1;
            // No run survives, for example after a character of set 0, so the outer loop goes back
            // to skipping characters that cannot start one.
            if (state == 0)
                break;
        }
    }
    return n;
}

bool PinyinPattern::matchesSets(std::span<const quint16> sets) const
{
    return nextMatch(sets, 0) < sets.size();
}

bool PinyinPattern::matches(std::string_view utf8) const
{
    // One buffer per thread, reused across calls without sharing it between threads.
    thread_local std::vector<quint16> sets;
    sets.clear();
    PinyinReadings::appendSets(utf8, sets);
    return matchesSets(sets);
}
