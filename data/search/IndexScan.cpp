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

// Where needle next occurs in [pos, size) of base. Results come thick
// (a search may hit nearly every row), so there is no set-up per call, as
// memmem has: memchr finds the needle's last byte, which in UTF-8 Chinese
// text is a continuation byte, far rarer than a lead byte, then the rest
// is compared.
const char *findNext(const char *base, size_t pos, size_t size, std::string_view needle)
{
    const size_t last = needle.size() - 1;
    const char tail = needle[last];
    while (pos + needle.size() <= size) {
        const void *hit = std::memchr(base + pos + last, tail, size - pos - last);
        if (!hit)
            return nullptr;
        const char *start = static_cast<const char *>(hit) - last;
        if (start[0] == needle[0] && std::memcmp(start, needle.data(), last) == 0)
            return start;
        pos = size_t(start - base) + 1;
    }
    return nullptr;
}

// Calls found(i) for each value i of the texts laid end to end in bytes
// (value i spans offsets[i]..offsets[i+1]) that contains needle.
template<typename Found>
void scan(std::string_view bytes, std::span<const quint32> offsets, std::string_view needle,
          Found &&found)
{
    const char *base = bytes.data();
    const size_t size = bytes.size();
    size_t pos = 0;
    auto from = offsets.begin();
    while (const char *hit = findNext(base, pos, size, needle)) {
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
            const quint16 *codes = column->codes.data() + block * blockRows;
            for (size_t r = 0; r < rows; ++r) {
                if (!valueMatches[codes[r]])
                    RowBits::clear(bits, r);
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
