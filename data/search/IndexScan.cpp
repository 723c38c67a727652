#include "data/search/IndexScan.h"

#include "data/search/IndexImage.h"
#include "data/search/Search.h"
#include "data/store/JetFunctions.h"
#include "data/store/Parallel.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

// Below one candidate in this many rows, a condition is checked row by row
// instead of scanning the whole block.
constexpr qint64 candidateScanRatio = 16;

qint64 popcount(const std::vector<quint64> &bits)
{
    qint64 n = 0;
    for (const quint64 w : bits)
        n += std::popcount(w);
    return n;
}

// Finds a needle in text. Results come thick (a search may hit nearly
// every row), so there is no set-up per call, as memmem has, and no call
// per false lead, as memchr has: sixteen places at a time are tested for
// two bytes of the needle at once, chosen for being rare in the text, and
// only where both are there is the rest compared (32 places at a time
// where the processor has AVX2). In UTF-8 Chinese text a lead byte begins
// every character, while each continuation byte takes
// one of 64 values: two continuation bytes of the needle, as far apart as
// it has them, leave few false leads.
class Finder final
{
public:
    explicit Finder(std::string_view needle) : m_needle(needle)
    {
        Q_ASSERT(!needle.empty());
        const auto rarity = [](unsigned char c) { return c >= 0xC0 ? 2 : c >= 0x80 ? 0 : 1; };
        size_t best = 3;
        for (size_t i = 0; i < needle.size(); ++i)
            best = std::min<size_t>(best, size_t(rarity(quint8(needle[i]))));
        for (size_t i = 0; i < needle.size(); ++i) {
            if (size_t(rarity(quint8(needle[i]))) == best) {
                if (m_first == npos)
                    m_first = i;
                m_second = i;
            }
        }
    }

    // Where the needle next starts in [pos, size) of base; null when nowhere.
    const char *next(const char *base, size_t pos, size_t size) const
    {
        const size_t n = m_needle.size();
        if (size < n)
            return nullptr;
        const size_t lastStart = size - n;
        const char a = m_needle[m_first];
        const char b = m_needle[m_second];
#if defined(__x86_64__) && defined(__GNUC__)
        if (const char *hit = wideVectors ? leadsWide(base, pos, lastStart, n)
                                          : leadsNarrow(base, pos, lastStart, n))
            return hit;
#endif
        for (; pos <= lastStart; ++pos) {
            if (base[pos + m_first] == a && base[pos + m_second] == b &&
                std::memcmp(base + pos, m_needle.data(), n) == 0)
                return base + pos;
        }
        return nullptr;
    }

private:
    static constexpr size_t npos = size_t(-1);

#if defined(__x86_64__) && defined(__GNUC__)
    // Scans the starts from pos on while a whole vector of them fits, both
    // bytes of each read within the text: where the needle starts, or null
    // with pos at the first start not scanned.
    inline static const bool wideVectors = __builtin_cpu_supports("avx2");

    __attribute__((target("avx2"))) const char *leadsWide(const char *base, size_t &pos,
                                                          size_t lastStart, size_t n) const
    {
        const __m256i wantA = _mm256_set1_epi8(m_needle[m_first]);
        const __m256i wantB = _mm256_set1_epi8(m_needle[m_second]);
        for (; pos + 32 <= lastStart + 1; pos += 32) {
            const __m256i x =
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(base + pos + m_first));
            const __m256i y =
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(base + pos + m_second));
            for (quint32 mask = quint32(_mm256_movemask_epi8(
                     _mm256_and_si256(_mm256_cmpeq_epi8(x, wantA), _mm256_cmpeq_epi8(y, wantB))));
                 mask; mask &= mask - 1) {
                const size_t at = pos + size_t(std::countr_zero(mask));
                if (std::memcmp(base + at, m_needle.data(), n) == 0)
                    return base + at;
            }
        }
        return nullptr;
    }

    const char *leadsNarrow(const char *base, size_t &pos, size_t lastStart, size_t n) const
    {
        const __m128i wantA = _mm_set1_epi8(m_needle[m_first]);
        const __m128i wantB = _mm_set1_epi8(m_needle[m_second]);
        for (; pos + 16 <= lastStart + 1; pos += 16) {
            const __m128i x =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(base + pos + m_first));
            const __m128i y =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(base + pos + m_second));
            for (quint32 mask = quint32(_mm_movemask_epi8(
                     _mm_and_si128(_mm_cmpeq_epi8(x, wantA), _mm_cmpeq_epi8(y, wantB))));
                 mask; mask &= mask - 1) {
                const size_t at = pos + size_t(std::countr_zero(mask));
                if (std::memcmp(base + at, m_needle.data(), n) == 0)
                    return base + at;
            }
        }
        return nullptr;
    }
#endif
    std::string_view m_needle;
    size_t m_first = npos;
    size_t m_second = npos;
};

// Calls found(i) for each value i of the texts laid end to end in bytes
// (value i spans offsets[i]..offsets[i+1]) that contains needle.
template<typename Found>
void scan(std::string_view bytes, std::span<const quint32> offsets, std::string_view needle,
          Found &&found)
{
    const char *base = bytes.data();
    const size_t size = bytes.size();
    const Finder finder(needle);
    size_t pos = 0;
    auto from = offsets.begin();
    while (const char *hit = finder.next(base, pos, size)) {
        const size_t at = size_t(hit - base);
        // Mostly the hit lies in one of the next few values.
        int steps = 0;
        while (steps < 8 && from + 1 != offsets.end() && from[1] <= at) {
            ++from;
            ++steps;
        }
        if (steps == 8)
            from = std::upper_bound(from, offsets.end(), quint32(at)) - 1;
        const size_t value = size_t(from - offsets.begin());
        const size_t end = offsets[value + 1];
        if (at + needle.size() <= end) {
            found(value);
            pos = end;
        } else {
            pos = at + 1;
        }
    }
}

// A condition made ready for matching: the pattern, or the lowered needle,
// and for a dictionary column the answer for each value.
struct Matcher
{
    const ColumnView *column;
    size_t blockRows;
    std::optional<JetText::LikePattern> pattern;
    std::string needle; // InStr: LCase of the literal
    std::vector<quint8> valueMatches;
    // The text a whole block is scanned for, when the condition is exactly
    // "contains it".
    std::optional<std::string_view> scanFor() const
    {
        if (pattern)
            return pattern->containedText();
        return needle.empty() ? std::nullopt : std::optional<std::string_view>(needle);
    }

    bool matchesRow(const TextBlockView &block, size_t row) const
    {
        if (RowBits::test(block.nulls, row))
            return false;
        const std::string_view text = block.text(row);
        if (!pattern)
            return JetText::instrFound(text, needle);
        if (!pattern->needsFolding()) {
            if (const auto own = block.original(row))
                return pattern->matchesMapped(*own);
        }
        return pattern->matchesMapped(text);
    }

    // Clears the bits of the rows of the block that do not match; found is
    // room for as many bits, made by the caller. Reads the image and
    // allocates nothing, so that it may run under the image's guard.
    void filter(size_t block, size_t rows, std::vector<quint64> &bits,
                std::vector<quint64> &found) const
    {
        if (column->dictionary) {
            // A word of answers at a time, without a branch per row.
            const quint16 *codes = column->codes.data() + block * blockRows;
            const quint8 *answers = valueMatches.data();
            for (size_t w = 0; w * 64 < rows; ++w) {
                const quint16 *at = codes + w * 64;
                const size_t inWord = std::min<size_t>(64, rows - w * 64);
                quint64 word = 0;
                for (size_t r = 0; r < inWord; ++r)
                    word |= quint64(answers[at[r]]) << r;
                bits[w] &= word;
            }
            return;
        }
        const TextBlockView &text = column->blocks[block];
        const qint64 candidates = popcount(bits);
        if (candidates == 0)
            return;
        const std::optional<std::string_view> contained = scanFor();
        if (!contained || candidates * candidateScanRatio < qint64(rows)) {
            for (size_t w = 0; w < bits.size(); ++w) {
                for (quint64 word = bits[w]; word; word &= word - 1) {
                    const size_t r = w * 64 + size_t(std::countr_zero(word));
                    if (!matchesRow(text, r))
                        RowBits::clear(bits, r);
                }
            }
            return;
        }
        std::fill(found.begin(), found.end(), 0);
        // The stored text is folded; a pattern without cased letters is
        // matched against the rows' own text where that differs, which the
        // block keeps apart.
        const bool own = pattern && !pattern->needsFolding();
        scan(text.bytes, text.offsets, *contained, [&](size_t row) {
            if (!own || !RowBits::test(text.exceptionBits, row))
                RowBits::set(found, row);
        });
        if (own) {
            scan(text.exceptionBytes, text.exceptionOffsets, *contained,
                 [&](size_t k) { RowBits::set(found, text.exceptionRows[k]); });
        }
        for (size_t w = 0; w < bits.size(); ++w)
            bits[w] &= found[w];
    }
};

// Whether the parts of the image the conditions read are whole (checked
// once each, when a file was mapped without a check of all of it).
bool readable(const IndexImage &image, std::span<const SearchCondition> conditions)
{
    std::vector<size_t> columns;
    for (const SearchCondition &condition : conditions)
        columns.push_back(condition.criterion);
    return image.verifyColumns(columns);
}

// The condition's answer for each value of a dictionary column (NULL, code
// 0, matches none); false when the image was lost. The values are copied
// out of the image under its guard, then matched: matching may fold them
// through strings of its own, which a fault must not cut short. A
// dictionary is small beside the codes of its rows.
bool matchValues(const IndexImage &image, Matcher &m)
{
    const ColumnView &column = *m.column;
    std::vector<quint32> offsets(column.valueOffsets.size());
    std::string bytes(column.valueBytes.size(), '\0');
    if (!image.read([&] {
            std::copy(column.valueOffsets.begin(), column.valueOffsets.end(), offsets.begin());
            std::copy(column.valueBytes.begin(), column.valueBytes.end(), bytes.begin());
        }))
        return false;
    const std::string_view values(bytes);
    m.valueMatches.assign(1, 0);
    for (size_t v = 0; v + 1 < offsets.size(); ++v)
        m.valueMatches.push_back(
            m.pattern->matches(values.substr(offsets[v], offsets[v + 1] - offsets[v])));
    return true;
}

// The conditions made ready for the image's columns, the cheap ones first;
// nothing when the image was lost.
std::optional<std::vector<Matcher>> matchersFor(const IndexImage &image,
                                                std::span<const SearchCondition> conditions)
{
    std::vector<Matcher> matchers;
    for (const SearchCondition &condition : conditions) {
        Matcher m;
        m.column = &image.column(condition.criterion);
        m.blockRows = image.blockRows();
        const std::string value = condition.value.toStdString();
        switch (condition.definition().match) {
        case SearchMatch::StartsWith:
            m.pattern.emplace(value + '%');
            break;
        case SearchMatch::Contains:
            m.pattern.emplace('%' + value + '%');
            break;
        case SearchMatch::ContainsIgnoringCase:
            JetText::lowerCase(value, m.needle);
            break;
        }
        if (m.column->dictionary && !matchValues(image, m))
            return std::nullopt;
        matchers.push_back(std::move(m));
    }
    // The cheap conditions first: those on a few distinct values.
    std::stable_sort(matchers.begin(), matchers.end(), [](const Matcher &a, const Matcher &b) {
        return a.column->dictionary > b.column->dictionary;
    });
    return matchers;
}

} // namespace

namespace IndexScan {

bool evaluable(std::span<const SearchCondition> conditions)
{
    return std::none_of(conditions.begin(), conditions.end(),
                        [](const SearchCondition &c) { return c.value.contains(QChar(0)); });
}

std::optional<Matches> match(const IndexImage &image, std::span<const SearchCondition> conditions)
{
    if (!readable(image, conditions))
        return std::nullopt;
    const size_t rows = image.rowCount();
    const size_t blockRows = image.blockRows();
    const size_t blocks = (rows + blockRows - 1) / blockRows;
    std::optional<std::vector<Matcher>> matchers;
    Matches matches;
    std::vector<qint64> counts;
    try {
        matchers = matchersFor(image, conditions);
        matches.bits.assign(blocks, {});
        counts.assign(blocks, 0);
    } catch (const std::bad_alloc &) {
        return std::nullopt;
    }
    if (!matchers)
        return std::nullopt;

    // Blocks are handed out one at a time to the threads.
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&](int) {
        try {
            const size_t words = RowBits::words(blockRows);
            std::vector<quint64> found(words);
            for (size_t b = next++; b < blocks && !failed; b = next++) {
                const size_t inBlock = std::min(blockRows, rows - b * blockRows);
                std::vector<quint64> block(words, ~quint64(0));
                if (inBlock % 64)
                    block[inBlock / 64] = (quint64(1) << (inBlock % 64)) - 1;
                std::fill(block.begin() + qsizetype(RowBits::words(inBlock)), block.end(), 0);
                // Each block under a guard of this thread's own, its bits
                // made before: a file cut short ends the search here.
                if (!image.read([&] {
                        for (const Matcher &m : *matchers)
                            m.filter(b, inBlock, block, found);
                    })) {
                    failed = true;
                    break;
                }
                counts[b] = popcount(block);
                matches.bits[b] = std::move(block);
            }
        } catch (...) {
            failed = true;
        }
    };
    const size_t threads =
        std::clamp<size_t>(size_t(Parallel::threadCount()), 1, std::max<size_t>(1, blocks));
    try {
        Parallel::run(int(threads), work);
    } catch (...) {
        return std::nullopt;
    }
    if (failed)
        return std::nullopt;
    for (const qint64 c : counts)
        matches.total += c;
    return matches;
}

std::optional<std::vector<qint64>> rowIds(const IndexImage &image, const Matches &matches)
{
    std::vector<qint64> ids;
    try {
        ids.reserve(size_t(matches.total));
    } catch (const std::bad_alloc &) {
        return std::nullopt;
    }
    // Within the room reserved, push_back only writes: nothing is allocated
    // under the guard.
    const bool read = image.read([&] {
        const std::span<const qint64> all = image.rowIds();
        for (size_t b = 0; b < matches.bits.size(); ++b) {
            const qint64 *blockIds = all.data() + b * image.blockRows();
            const std::vector<quint64> &bits = matches.bits[b];
            for (size_t w = 0; w < bits.size(); ++w) {
                for (quint64 word = bits[w]; word; word &= word - 1)
                    ids.push_back(blockIds[w * 64 + size_t(std::countr_zero(word))]);
            }
        }
    });
    if (!read)
        return std::nullopt;
    return ids;
}

} // namespace IndexScan
