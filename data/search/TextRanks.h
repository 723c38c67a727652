#pragma once

#include <QCollator>
#include <QStringList>

#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// Distinct texts placed in the order QCollator gives them for Chinese
// (pinyin for Chinese characters; digits, codes and telephone numbers as
// text): each text's rank, texts the collator holds equal sharing one.
namespace TextRanks {

// The collator whose order the ranks are: QCollator for zh_CN.
QCollator collator();
// Texts that different rules or settings of the collator tend to place
// differently: polyphonic and rare characters, Latin case and accents,
// full-width forms, digits, symbols.
QStringList probes();

enum class Method {
    // Each character's collation weights worked out once and the texts
    // compared by them; the collator itself where a character's weight
    // depends on its neighbours or is not one plain weight. Neighbours in
    // the order are checked against the collator (all of them in a small
    // set; in a large one those the primary weights did not decide, and a
    // sample of the rest), and the order is made by sort keys should one
    // ever differ.
    Weights,
    // The collator's sort key of every text, compared as bytes: the slow
    // way, kept to compare against.
    SortKeys,
};

struct Ranked
{
    // Per text, in the order given: its rank, from 0 without a gap.
    std::vector<quint32> ranks;
    // The number of distinct ranks.
    quint32 count = 0;
};

// Ranks the texts: UTF-8, none empty, no two the same bytes. The work is
// spread over this many threads (at least 1). The progress is told how far
// it is, in steps out of a total; when it returns false the work stops and
// nothing is returned.
std::optional<Ranked> rank(std::span<const std::string_view> texts,
                           const std::function<bool(qint64 done, qint64 total)> &progress,
                           int threads, Method method = Method::Weights);

// Whether the weights of the characters could be worked out (ICU opened
// the collator as QCollator does, and the two agree): Method::Weights
// falls back to sort keys otherwise.
bool weightsUsable();

} // namespace TextRanks
