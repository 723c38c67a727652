#include "data/search/TextRanks.h"

#include "data/store/Parallel.h"

#include <QLocale>
#include <QStringList>

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/uset.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <unordered_set>

namespace {

// The progress in steps of rank(): the keys, then the sort, then the check.
constexpr qint64 progressSteps = 100;
constexpr qint64 keySteps = 30;
constexpr qint64 checkSteps = 10;
// Comparisons between two reports of progress while sorting, and texts a
// thread takes at a time for their keys.
constexpr quint64 comparisonsEvery = 1 << 18;
constexpr size_t keysAtATime = 4096;
// Of the neighbours in the order that the keys decided by their primary
// weights alone, one in this many is checked against the collator, when
// there are more than checkedWhole texts.
constexpr size_t checkedOneIn = 16;
constexpr size_t checkedWhole = 100000;

// Whether to carry on, told the step reached.
using CarryOn = std::function<bool(qint64 step)>;

// Thrown out of a sort when the user cancels it.
struct Cancelled
{};

// An ICU collator opened as QCollator opens its own, so that the two give
// one order: the locale's default strength, canonical equivalents alike,
// digits as text, punctuation not ignored.
struct IcuCollator
{
    UCollator *handle = nullptr;
    IcuCollator()
    {
        UErrorCode status = U_ZERO_ERROR;
        const QByteArray name =
            TextRanks::collator().locale().bcp47Name().replace(u'-', u'_').toLatin1();
        handle = ucol_open(name.constData(), &status);
        if (U_FAILURE(status)) {
            handle = nullptr;
            return;
        }
        ucol_setAttribute(handle, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
        ucol_setAttribute(handle, UCOL_STRENGTH, UCOL_DEFAULT_STRENGTH, &status);
        ucol_setAttribute(handle, UCOL_NUMERIC_COLLATION, UCOL_OFF, &status);
        ucol_setAttribute(handle, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
        if (U_FAILURE(status)) {
            ucol_close(handle);
            handle = nullptr;
        }
    }
    ~IcuCollator()
    {
        if (handle)
            ucol_close(handle);
    }
    IcuCollator(const IcuCollator &) = delete;
    IcuCollator &operator=(const IcuCollator &) = delete;
};

// The collation elements texts are compared by: each character of the
// Basic Multilingual Plane that the collator gives one element of its own,
// whatever stands beside it (element c for character c), and the elements
// of the few pairs of Chinese characters it takes together (重庆, 沈阳),
// after those. Each has a weight at each of the collator's three levels,
// numbered here by their order (from 1; a primary 0: no element).
struct CharacterWeights
{
    std::vector<quint16> primary;
    std::vector<quint16> secondary;
    std::vector<quint16> tertiary;
    // Pairs of characters side by side that the collator may take together
    // (a contraction, or a prefix it looks back at), by their two units:
    // the range of their elements, or an empty one when the collator itself
    // must decide. Leads: the first characters of such pairs.
    std::unordered_map<quint32, std::pair<quint32, quint32>> pairs;
    std::vector<bool> leads = std::vector<bool>(0x10000, false);
    bool usable = false;
};

constexpr quint32 pairKey(quint16 first, quint16 second)
{
    return quint32(first) << 16 | second;
}

// One collation element as its three weights, put together from ICU's
// old-style 32-bit elements (a second one continues a long weight).
struct Element
{
    quint32 primary = 0;
    quint32 secondary = 0;
    quint32 tertiary = 0;
};

// The elements of a text, each with a primary weight; false for anything
// else (none, a weight of 0, more than one continuation).
bool readElements(UCollationElements *elements, const UChar *text, int32_t length,
                  std::vector<Element> &out)
{
    UErrorCode status = U_ZERO_ERROR;
    out.clear();
    ucol_setText(elements, text, length, &status);
    const auto continues = [](quint32 element) { return (element & 0xC0) == 0xC0; };
    std::vector<quint32> got;
    for (int32_t element; (element = ucol_next(elements, &status)) != UCOL_NULLORDER &&
                          U_SUCCESS(status) && got.size() < 16;)
        got.push_back(quint32(element));
    if (U_FAILURE(status) || got.empty() || got.size() >= 16)
        return false;
    for (size_t i = 0; i < got.size();) {
        const quint32 first = got[i];
        const bool continued = i + 1 < got.size() && continues(got[i + 1]);
        const quint32 second = continued ? got[i + 1] : 0;
        if (continues(first) || (first >> 16) == 0 ||
            (continued && i + 2 < got.size() && continues(got[i + 2])))
            return false;
        // Without case first or a case level, the case bits take no part.
        out.push_back({(first & 0xFFFF0000) | (second >> 16),
                       (first & 0xFF00) | ((second >> 8) & 0xFF),
                       ((first & 0x3F) << 8) | (second & 0x3F)});
        i += continued ? 2 : 1;
    }
    return true;
}

// Numbers the distinct weights by their order, from 1.
void numberByOrder(const std::vector<quint32> &weights, std::vector<quint16> &numbers,
                   const std::vector<bool> &present)
{
    std::vector<quint32> distinct;
    for (size_t e = 0; e < weights.size(); ++e) {
        if (present[e])
            distinct.push_back(weights[e]);
    }
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    for (size_t e = 0; e < weights.size(); ++e) {
        if (present[e])
            numbers[e] =
                quint16(1 + (std::lower_bound(distinct.begin(), distinct.end(), weights[e]) -
                             distinct.begin()));
    }
}

// Whether the collator opened here orders as QCollator does, on texts
// that other rules or settings would order differently.
bool agreesWithQCollator(UCollator *icu)
{
    // And a few more: words read as one, marks that combine, equivalents.
    const QStringList probes =
        TextRanks::probes() +
        QStringList{QStringLiteral("重"),      QStringLiteral("虫"),  QStringLiteral("a b"),
                    QStringLiteral("ab"),      QStringLiteral("a-b"), QStringLiteral("é"),
                    QStringLiteral("e\u0301"), QStringLiteral("兀"),  QStringLiteral("\uF967")};
    const QCollator collator = TextRanks::collator();
    for (const QString &a : probes) {
        for (const QString &b : probes) {
            const int theirs = collator.compare(a, b);
            const int ours =
                ucol_strcoll(icu, reinterpret_cast<const UChar *>(a.utf16()), int32_t(a.size()),
                             reinterpret_cast<const UChar *>(b.utf16()), int32_t(b.size()));
            if ((theirs > 0) - (theirs < 0) != ours)
                return false;
        }
    }
    return true;
}

CharacterWeights workOutWeights()
{
    CharacterWeights weights;
    const IcuCollator icu;
    if (!icu.handle || !agreesWithQCollator(icu.handle))
        return weights;
    UErrorCode status = U_ZERO_ERROR;
    UChar one[1] = {0};
    std::unique_ptr<UCollationElements, decltype(&ucol_closeElements)> iterator(
        ucol_openElements(icu.handle, one, 1, &status), &ucol_closeElements);
    if (U_FAILURE(status))
        return weights;

    // Each character alone: a plain one gives one element. Anything else
    // (none, an expansion, a mark that combines or reorders, a surrogate, a
    // non-character) is left to the collator.
    std::vector<Element> raw(0x10000);
    std::vector<bool> plain(0x10000, false);
    std::vector<Element> read;
    for (quint32 c = 0; c < 0x10000; ++c) {
        if (U16_IS_SURROGATE(c) || u_hasBinaryProperty(UChar32(c), UCHAR_NONCHARACTER_CODE_POINT) ||
            u_getCombiningClass(UChar32(c)) != 0 ||
            u_getIntPropertyValue(UChar32(c), UCHAR_LEAD_CANONICAL_COMBINING_CLASS) != 0 ||
            u_getIntPropertyValue(UChar32(c), UCHAR_TRAIL_CANONICAL_COMBINING_CLASS) != 0)
            continue;
        one[0] = UChar(c);
        if (readElements(iterator.get(), one, 1, read) && read.size() == 1) {
            raw[c] = read.front();
            plain[c] = true;
        }
    }

    // The pairs in a contraction or a prefix: every two characters side by
    // side in one. A contraction of exactly two Chinese characters, plain
    // each, that begins no longer one, is taken as a unit with elements of
    // its own.
    std::unique_ptr<USet, decltype(&uset_close)> contractions(uset_openEmpty(), &uset_close);
    ucol_getContractionsAndExpansions(icu.handle, contractions.get(), nullptr, true, &status);
    if (U_FAILURE(status))
        return weights;
    std::vector<std::u16string> strings;
    for (int32_t i = 0; i < uset_getItemCount(contractions.get()); ++i) {
        UChar32 start = 0;
        UChar32 end = 0;
        UChar text[64];
        const int32_t length = uset_getItem(contractions.get(), i, &start, &end, text,
                                            int32_t(std::size(text)), &status);
        if (U_FAILURE(status))
            return weights;
        // A range of single characters, which a contraction never is:
        // those are left to the collator.
        for (UChar32 c = start; length == 0 && c <= end && c < 0x10000; ++c)
            plain[size_t(c)] = false;
        if (length > 0)
            strings.emplace_back(reinterpret_cast<const char16_t *>(text), size_t(length));
    }
    std::unordered_map<quint32, bool> longer; // pairs that begin a longer string
    for (const std::u16string &string : strings) {
        for (size_t k = 0; k + 1 < string.size(); ++k) {
            weights.leads[string[k]] = true;
            weights.pairs.emplace(pairKey(string[k], string[k + 1]), std::pair{0u, 0u});
        }
        if (string.size() > 2)
            longer[pairKey(string[0], string[1])] = true;
    }
    std::vector<std::pair<quint32, std::vector<Element>>> units;
    for (const std::u16string &string : strings) {
        const auto ideograph = [&](char16_t c) {
            return plain[c] && u_hasBinaryProperty(c, UCHAR_UNIFIED_IDEOGRAPH);
        };
        if (string.size() != 2 || !ideograph(string[0]) || !ideograph(string[1]) ||
            longer.count(pairKey(string[0], string[1])) ||
            !readElements(iterator.get(), reinterpret_cast<const UChar *>(string.data()), 2, read))
            continue;
        units.emplace_back(pairKey(string[0], string[1]), read);
    }

    // The collator reorders scripts (Chinese characters before Latin
    // letters) beyond what the elements tell: the primary weights are
    // numbered in the order the collator gives the characters alone, where
    // the primary weight decides first. A unit's primary that no character
    // has goes where its weight falls between two characters next to each
    // other in that order, of the same first byte; a unit that cannot be
    // placed so is left to the collator.
    std::vector<quint16> byCollator;
    for (quint32 c = 0; c < 0x10000; ++c) {
        if (plain[c])
            byCollator.push_back(quint16(c));
    }
    std::stable_sort(byCollator.begin(), byCollator.end(), [&](UChar a, UChar b) {
        return ucol_strcoll(icu.handle, &a, 1, &b, 1) == UCOL_LESS;
    });
    std::vector<quint32> primaries; // in the collator's order
    std::unordered_map<quint32, size_t> placeOf;
    for (const quint16 c : byCollator) {
        const quint32 p = raw[c].primary;
        if (!primaries.empty() && primaries.back() == p)
            continue;
        // Characters of one primary weight come together, or the elements
        // were not read right.
        if (!placeOf.emplace(p, primaries.size()).second)
            return weights;
        primaries.push_back(p);
    }
    std::map<quint32, quint32> sortedPrimaries; // by weight: its place
    for (size_t i = 0; i < primaries.size(); ++i)
        sortedPrimaries.emplace(primaries[i], quint32(i));
    std::multimap<quint32, quint32> insertedAfter; // place: weight
    std::vector<Element> unitElements;
    for (const auto &[pair, elements] : units) {
        bool placed = true;
        std::vector<std::pair<quint32, quint32>> inserted;
        for (const Element &element : elements) {
            if (placeOf.count(element.primary))
                continue;
            const auto after = sortedPrimaries.lower_bound(element.primary);
            if (after == sortedPrimaries.begin() || after == sortedPrimaries.end()) {
                placed = false;
                break;
            }
            const auto before = std::prev(after);
            if (before->second + 1 != after->second ||
                (before->first >> 24) != (element.primary >> 24) ||
                (after->first >> 24) != (element.primary >> 24)) {
                placed = false;
                break;
            }
            inserted.emplace_back(before->second, element.primary);
        }
        if (!placed)
            continue;
        for (const auto &[place, primary] : inserted)
            insertedAfter.emplace(place, primary);
        const quint32 from = quint32(0x10000 + unitElements.size());
        unitElements.insert(unitElements.end(), elements.begin(), elements.end());
        weights.pairs[pair] = {from, quint32(0x10000 + unitElements.size())};
    }
    std::unordered_map<quint32, quint16> primaryNumber;
    quint32 number = 0;
    for (size_t i = 0; i < primaries.size(); ++i) {
        primaryNumber[primaries[i]] = quint16(++number);
        const auto [first, last] = insertedAfter.equal_range(quint32(i));
        std::vector<quint32> here;
        for (auto at = first; at != last; ++at)
            here.push_back(at->second);
        std::sort(here.begin(), here.end());
        here.erase(std::unique(here.begin(), here.end()), here.end());
        for (const quint32 p : here)
            primaryNumber[p] = quint16(++number);
    }
    if (number >= 0xFFFF)
        return CharacterWeights();

    const size_t count = 0x10000 + unitElements.size();
    raw.insert(raw.end(), unitElements.begin(), unitElements.end());
    plain.resize(count, true);
    weights.primary.assign(count, 0);
    weights.secondary.assign(count, 0);
    weights.tertiary.assign(count, 0);
    std::vector<quint32> levels(count);
    for (size_t e = 0; e < count; ++e) {
        if (plain[e])
            weights.primary[e] = primaryNumber.at(raw[e].primary);
    }
    for (size_t e = 0; e < count; ++e)
        levels[e] = raw[e].secondary;
    numberByOrder(levels, weights.secondary, plain);
    for (size_t e = 0; e < count; ++e)
        levels[e] = raw[e].tertiary;
    numberByOrder(levels, weights.tertiary, plain);
    weights.usable = true;
    return weights;
}

const CharacterWeights &characterWeights()
{
    static const CharacterWeights weights = workOutWeights();
    return weights;
}

// Calls each with every UTF-16 unit of valid UTF-8 text within the Basic
// Multilingual Plane, as QString::fromUtf8 gives them; false for anything
// else.
template<typename Each> bool forEachUnit(std::string_view text, Each &&each)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const auto *const end = p + text.size();
    while (p < end) {
        quint32 c = *p;
        if (c < 0x80) {
            ++p;
        } else if (c >= 0xC2 && c < 0xE0) {
            if (end - p < 2 || (p[1] & 0xC0) != 0x80)
                return false;
            c = ((c & 0x1F) << 6) | (p[1] & 0x3F);
            p += 2;
        } else if (c >= 0xE0 && c < 0xF0) {
            if (end - p < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80)
                return false;
            c = ((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
            if (c < 0x800 || U16_IS_SURROGATE(c))
                return false;
            p += 3;
        } else {
            return false;
        }
        if (!each(quint16(c)))
            return false;
    }
    return true;
}

// The elements of a text, in turn, into out; false when the collator itself
// must decide (a character or a pair without elements of its own, text
// that is not valid UTF-8 within the Basic Multilingual Plane).
bool elementsOf(std::string_view text, const CharacterWeights &weights, std::u16string &units,
                std::vector<quint32> &out)
{
    units.clear();
    out.clear();
    if (!forEachUnit(text, [&](quint16 c) { return units.push_back(char16_t(c)), true; }))
        return false;
    for (size_t i = 0; i < units.size();) {
        const quint16 c = units[i];
        if (i + 1 < units.size() && weights.leads[c]) {
            const auto pair = weights.pairs.find(pairKey(c, units[i + 1]));
            if (pair != weights.pairs.end()) {
                const auto [first, last] = pair->second;
                if (first == last)
                    return false;
                for (quint32 e = first; e < last; ++e)
                    out.push_back(e);
                i += 2;
                continue;
            }
        }
        if (weights.primary[c] == 0)
            return false;
        out.push_back(c);
        ++i;
    }
    return true;
}

// The texts' primary weights, one after another, as big-endian 16-bit
// numbers (so that bytes compare as the weights do), and the first few
// packed into a number, in as few bits as the weights in use need.
struct Keys
{
    std::vector<quint16> weights;
    std::vector<size_t> start; // per text, and one past the last
    std::vector<quint64> prefix;
    std::vector<bool> plain;  // whether the text has a key
    std::vector<bool> paired; // whether it has a pair's elements
};

class WeightOrder final
{
public:
    WeightOrder(std::span<const std::string_view> texts, const CharacterWeights &weights)
        : m_texts(texts), m_weights(weights)
    {}

    // Makes the key of texts [begin, end) into part, all but the prefix.
    void makeKeys(size_t begin, size_t end, Keys &part) const
    {
        std::u16string units;
        std::vector<quint32> elements;
        for (size_t t = begin; t < end; ++t) {
            const size_t from = part.weights.size();
            const bool plain = elementsOf(m_texts[t], m_weights, units, elements);
            bool paired = false;
            if (plain) {
                for (const quint32 e : elements) {
                    const quint16 w = m_weights.primary[e];
                    part.weights.push_back(quint16((w >> 8) | (w << 8)));
                    paired = paired || e >= 0x10000;
                }
            }
            part.start.push_back(from);
            part.plain.push_back(plain);
            part.paired.push_back(paired);
        }
    }

    // Takes the keys and packs their prefixes: the weights in use numbered
    // again from 1 (0 ends a text), in as few bits as they need, as many
    // as fit in 64 bits.
    void setKeys(Keys &&keys)
    {
        m_keys = std::move(keys);
        const auto weight = [](quint16 bigEndian) {
            return quint16((bigEndian >> 8) | (bigEndian << 8));
        };
        std::vector<quint16> dense(0x10000, 0);
        for (const quint16 w : m_keys.weights)
            dense[weight(w)] = 1;
        quint32 used = 0;
        for (quint16 &number : dense) {
            if (number)
                number = quint16(++used);
        }
        int bits = 1;
        while ((quint32(1) << bits) <= used)
            ++bits;
        m_prefixLength = size_t(64 / bits);
        const size_t texts = m_keys.plain.size();
        m_keys.prefix.assign(texts, 0);
        for (size_t t = 0; t < texts; ++t) {
            const size_t length = m_keys.start[t + 1] - m_keys.start[t];
            quint64 prefix = 0;
            for (size_t i = 0; i < m_prefixLength; ++i) {
                const quint64 number =
                    i < length ? dense[weight(m_keys.weights[m_keys.start[t] + i])] : 0;
                prefix = (prefix << bits) | number;
            }
            m_keys.prefix[t] = prefix;
        }
    }
    const Keys &keys() const { return m_keys; }

    // The collator's comparison of two texts with keys, from the keys.
    int compare(quint32 a, quint32 b) const
    {
        const int primary = comparePrimary(a, b);
        return primary != 0 ? primary : compareLower(a, b);
    }
    // The same, for texts whose prefixes are equal.
    int compareAfterPrefix(quint32 a, quint32 b) const
    {
        const int primary = comparePrimaryAfterPrefix(a, b);
        return primary != 0 ? primary : compareLower(a, b);
    }
    // Their primary weights alone.
    int comparePrimary(quint32 a, quint32 b) const
    {
        if (m_keys.prefix[a] != m_keys.prefix[b])
            return m_keys.prefix[a] < m_keys.prefix[b] ? -1 : 1;
        return comparePrimaryAfterPrefix(a, b);
    }

private:
    int comparePrimaryAfterPrefix(quint32 a, quint32 b) const
    {
        const size_t la = m_keys.start[a + 1] - m_keys.start[a];
        const size_t lb = m_keys.start[b + 1] - m_keys.start[b];
        // Equal prefixes: both as long, or both longer than the prefix.
        if (la > m_prefixLength || lb > m_prefixLength) {
            const size_t common = std::min(la, lb) - m_prefixLength;
            const int bytes = std::memcmp(m_keys.weights.data() + m_keys.start[a] + m_prefixLength,
                                          m_keys.weights.data() + m_keys.start[b] + m_prefixLength,
                                          common * sizeof(quint16));
            if (bytes != 0)
                return bytes < 0 ? -1 : 1;
            if (la != lb)
                return la < lb ? -1 : 1;
        }
        return 0;
    }

    // Texts of the same primary weights, as long as each other: their
    // secondary weights decide, then their tertiary ones.
    int compareLower(quint32 a, quint32 b) const
    {
        std::u16string units;
        std::vector<quint32> ea, eb;
        elementsOf(m_texts[a], m_weights, units, ea);
        elementsOf(m_texts[b], m_weights, units, eb);
        for (const std::vector<quint16> *level : {&m_weights.secondary, &m_weights.tertiary}) {
            for (size_t i = 0; i < ea.size() && i < eb.size(); ++i) {
                const quint16 wa = (*level)[ea[i]];
                const quint16 wb = (*level)[eb[i]];
                if (wa != wb)
                    return wa < wb ? -1 : 1;
            }
        }
        return 0;
    }

    std::span<const std::string_view> m_texts;
    const CharacterWeights &m_weights;
    Keys m_keys;
    size_t m_prefixLength = 0;
};

// Sorts [first, last), in two halves on two threads when asked, telling
// the progress from fromStep to toStep of the total; throws Cancelled.
template<typename Item, typename Less>
void sortTold(std::vector<Item> &items, int threads, const Less &less, const CarryOn &carryOn,
              qint64 fromStep, qint64 toStep)
{
    const int sorters = std::min(threads, 2);
    const size_t half = sorters == 2 ? items.size() / 2 : items.size();
    const double expected = std::max(1.0, double(half) * std::log2(double(half) + 2));
    std::atomic<bool> stop{false};
    Parallel::run(sorters, [&](int part) {
        quint64 comparisons = 0;
        const auto first = items.begin() + (part == 0 ? 0 : qsizetype(half));
        const auto last = part == 0 ? items.begin() + qsizetype(half) : items.end();
        std::sort(first, last, [&](const Item &a, const Item &b) {
            if (++comparisons % comparisonsEvery == 0) {
                // Only this thread may speak to the progress.
                if (part == 0) {
                    const auto step = qint64(std::min(1.0, double(comparisons) / expected) *
                                             double(toStep - fromStep));
                    if (!carryOn(fromStep + step))
                        stop = true;
                }
                if (stop)
                    throw Cancelled();
            }
            return less(a, b);
        });
    });
    if (sorters == 2)
        std::inplace_merge(items.begin(), items.begin() + qsizetype(half), items.end(), less);
}

// Ranks in the order given, equal neighbours sharing one.
template<typename Compare>
TextRanks::Ranked ranksOf(const std::vector<quint32> &sorted, size_t count, const Compare &compare)
{
    TextRanks::Ranked ranked;
    ranked.ranks.resize(count);
    quint32 rank = 0;
    for (size_t i = 0; i < sorted.size(); ++i) {
        if (i > 0 && compare(sorted[i - 1], sorted[i]) != 0)
            ++rank;
        ranked.ranks[sorted[i]] = rank;
    }
    ranked.count = sorted.empty() ? 0 : rank + 1;
    return ranked;
}

// The collator's sort keys, compared as bytes. The keys are made on every
// thread, a few thousand texts at a time.
std::optional<TextRanks::Ranked> bySortKeys(std::span<const std::string_view> texts,
                                            const CarryOn &carryOn, int threads)
{
    const size_t count = texts.size();
    std::vector<std::optional<QCollatorSortKey>> keys(count);
    {
        std::atomic<size_t> next{0};
        std::atomic<size_t> made{0};
        std::atomic<bool> stop{false};
        Parallel::run(threads, [&](int part) {
            const QCollator collator = TextRanks::collator();
            while (!stop) {
                const size_t begin = next.fetch_add(keysAtATime);
                if (begin >= count)
                    return;
                const size_t end = std::min(count, begin + keysAtATime);
                for (size_t t = begin; t < end; ++t)
                    keys[t].emplace(collator.sortKey(QString::fromUtf8(texts[t])));
                const size_t done = made.fetch_add(end - begin) + (end - begin);
                if (part == 0 && !carryOn(qint64(done) * keySteps / qint64(count)))
                    stop = true;
            }
        });
        if (stop)
            return std::nullopt;
    }
    std::vector<quint32> sorted(count);
    std::iota(sorted.begin(), sorted.end(), 0);
    const auto compare = [&keys](quint32 a, quint32 b) { return keys[a]->compare(*keys[b]); };
    try {
        sortTold(
            sorted, threads, [&](quint32 a, quint32 b) { return compare(a, b) < 0; }, carryOn,
            keySteps, progressSteps - 1);
    } catch (const Cancelled &) {
        return std::nullopt;
    }
    return ranksOf(sorted, count, compare);
}

std::optional<TextRanks::Ranked> byWeights(std::span<const std::string_view> texts,
                                           const CarryOn &carryOn, int threads)
{
    const CharacterWeights &weights = characterWeights();
    const size_t count = texts.size();
    WeightOrder weightOrder(texts, weights);
    {
        // Each thread makes the keys of a run of texts; the runs are then
        // laid end to end.
        const size_t parts = size_t(std::max(1, threads));
        std::vector<Keys> made(parts);
        Parallel::run(int(parts), [&](int part) {
            const size_t begin = count * size_t(part) / parts;
            const size_t end = count * size_t(part + 1) / parts;
            weightOrder.makeKeys(begin, end, made[size_t(part)]);
        });
        Keys keys = std::move(made[0]);
        for (size_t p = 1; p < parts; ++p) {
            const size_t offset = keys.weights.size();
            keys.weights.insert(keys.weights.end(), made[p].weights.begin(), made[p].weights.end());
            for (const size_t start : made[p].start)
                keys.start.push_back(offset + start);
            keys.plain.insert(keys.plain.end(), made[p].plain.begin(), made[p].plain.end());
            keys.paired.insert(keys.paired.end(), made[p].paired.begin(), made[p].paired.end());
            made[p] = Keys();
        }
        keys.start.push_back(keys.weights.size());
        weightOrder.setKeys(std::move(keys));
    }
    if (!carryOn(keySteps))
        return std::nullopt;
    const Keys &keys = weightOrder.keys();

    // The texts with keys in their order, and the others (few, if any) in
    // the collator's.
    // Sorted with its prefix beside it, a text's key is seldom read.
    struct Entry
    {
        quint64 prefix;
        quint32 text;
    };
    std::vector<Entry> entries;
    std::vector<std::pair<quint32, QString>> others;
    for (quint32 t = 0; t < count; ++t) {
        if (keys.plain[t])
            entries.push_back({keys.prefix[t], t});
        else
            others.emplace_back(t, QString::fromUtf8(texts[t]));
    }
    const QCollator collator = TextRanks::collator();
    try {
        sortTold(
            entries, threads,
            [&](const Entry &a, const Entry &b) {
                return a.prefix != b.prefix ? a.prefix < b.prefix
                                            : weightOrder.compareAfterPrefix(a.text, b.text) < 0;
            },
            carryOn, keySteps, progressSteps - checkSteps - 1);
    } catch (const Cancelled &) {
        return std::nullopt;
    }
    std::vector<quint32> keyed(entries.size());
    std::transform(entries.begin(), entries.end(), keyed.begin(),
                   [](const Entry &entry) { return entry.text; });
    entries = {};
    std::stable_sort(others.begin(), others.end(), [&](const auto &a, const auto &b) {
        return collator.compare(a.second, b.second) < 0;
    });

    // Each of the others goes before the first keyed text not below it,
    // as the collator itself finds.
    std::vector<quint32> sorted;
    sorted.reserve(count);
    auto from = keyed.cbegin();
    for (const auto &[other, text] : others) {
        const auto at = std::partition_point(from, keyed.cend(), [&](quint32 t) {
            return collator.compare(QString::fromUtf8(texts[t]), text) < 0;
        });
        sorted.insert(sorted.end(), from, at);
        sorted.push_back(other);
        from = at;
    }
    sorted.insert(sorted.end(), from, keyed.cend());
    keyed = {};
    const auto compare = [&](quint32 a, quint32 b) {
        if (keys.plain[a] && keys.plain[b])
            return weightOrder.compare(a, b);
        return collator.compare(QString::fromUtf8(texts[a]), QString::fromUtf8(texts[b]));
    };
    TextRanks::Ranked ranked = ranksOf(sorted, count, compare);

    // The neighbours the keys placed are checked with the collator: all of
    // them in a small set; in a large one where the keys' lower levels
    // decided, where they tie, where a pair of characters counted as one,
    // and one in checkedOneIn of the rest, spread over the whole. In order and tied exactly where
    // their ranks say, the whole is the collator's order; should one not be, the order is made by
    // sort keys instead.
    const IcuCollator icu;
    bool agree = icu.handle != nullptr;
    for (size_t i = 1; agree && i < sorted.size(); ++i) {
        const quint32 a = sorted[i - 1];
        const quint32 b = sorted[i];
        if (!keys.plain[a] || !keys.plain[b] ||
            (sorted.size() > checkedWhole && i % checkedOneIn != 0 && !keys.paired[a] &&
             !keys.paired[b] && weightOrder.comparePrimary(a, b) != 0))
            continue;
        UErrorCode status = U_ZERO_ERROR;
        const UCollationResult result =
            ucol_strcollUTF8(icu.handle, texts[a].data(), int32_t(texts[a].size()), texts[b].data(),
                             int32_t(texts[b].size()), &status);
        agree = U_SUCCESS(status) &&
                result == (ranked.ranks[a] == ranked.ranks[b] ? UCOL_EQUAL : UCOL_LESS);
    }
    if (!agree) {
        qWarning("TextRanks: the characters' weights did not give the collator's order; "
                 "sorting by its keys");
        return bySortKeys(texts, carryOn, threads);
    }
    return ranked;
}

} // namespace

namespace TextRanks {

QCollator collator()
{
    return QCollator(QLocale(QLocale::Chinese, QLocale::China));
}

QStringList probes()
{
    return {QStringLiteral("阿"),    QStringLiteral("啊"),    QStringLiteral("北京"),
            QStringLiteral("重庆"),  QStringLiteral("长沙"),  QStringLiteral("银行"),
            QStringLiteral("行业"),  QStringLiteral("厦门"),  QStringLiteral("蚌埠"),
            QStringLiteral("〇"),    QStringLiteral("𠀀"),    QStringLiteral("龘"),
            QStringLiteral("乾"),    QStringLiteral("単"),    QStringLiteral("Apple"),
            QStringLiteral("apple"), QStringLiteral("Äpfel"), QStringLiteral("ＡＢＣ"),
            QStringLiteral("abc"),   QStringLiteral("123"),   QStringLiteral("１２３"),
            QStringLiteral("9"),     QStringLiteral("010"),   QStringLiteral("-"),
            QStringLiteral("("),     QStringLiteral("（"),    QStringLiteral(" "),
            QStringLiteral("·"),     QStringLiteral("α"),     QStringLiteral("Я")};
}

bool weightsUsable()
{
    return characterWeights().usable;
}

std::optional<Ranked> rank(std::span<const std::string_view> texts,
                           const std::function<bool(qint64 done, qint64 total)> &progress,
                           int threads, Method method)
{
    const CarryOn carryOn = [&](qint64 step) { return !progress || progress(step, progressSteps); };
    threads = std::max(1, threads);
    std::optional<Ranked> ranked = method == Method::Weights && weightsUsable()
                                       ? byWeights(texts, carryOn, threads)
                                       : bySortKeys(texts, carryOn, threads);
    if (ranked && !carryOn(progressSteps))
        return std::nullopt;
    return ranked;
}

} // namespace TextRanks
