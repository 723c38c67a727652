/*
 * Counts a result's rows per value of a ranked column and turns the counts into display entries. A
 * histogram indexed by value id is filled from the row ids; values ranked blank are merged into a
 * single entry, and the rest are sorted by count, largest first. Entries beyond shownValues are
 * summed into one others entry. table prints the entries as delimited text.
 */
#include "data/search/ResultCounts.h"

#include "data/search/ColumnRanks.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/QuorvaneError.h"

#include <QStringList>

#include <algorithm>

const QStringList &ResultCounts::countedColumns()
{
    static const QStringList columns{EnterpriseTable::province, EnterpriseTable::trade};
    return columns;
}

ResultCounts ResultCounts::of(const ColumnRanks &ranks, std::span<const qint64> rowIds,
                              int shownValues)
{
    const QStringList &values = ranks.values();
    // Without kept values there is nothing to index the histogram by; an empty column is still
    // allowed and gives no entries.
    if (values.isEmpty() && ranks.rowCount() > 0)
        throw QuorvaneError(QStringLiteral("“%1”的不同值太多，不能按它统计").arg(ranks.column()));
    // A histogram over the values' numbers: a few milliseconds for a
    // million rows, since a row's value is one look-up.
    std::vector<qint64> histogram(size_t(values.size()), 0);
    for (const qint64 id : rowIds)
        ++histogram[ranks.valueId(id)];

    ResultCounts counts;
    counts.column = ranks.column();
    counts.total = qint64(rowIds.size());
    std::vector<quint32> present;
    qint64 blanks = 0;
    for (size_t v = 0; v < histogram.size(); ++v) {
        if (histogram[v] == 0)
            continue;
        // Values whose rank is the blank rank (NULL and empty text) are all counted together.
        if (ranks.valueRank(quint32(v)) == ranks.blankRank())
            blanks += histogram[v];
        else
            present.push_back(quint32(v));
    }
    std::sort(present.begin(), present.end(), [&](quint32 a, quint32 b) {
        if (histogram[a] != histogram[b])
            return histogram[a] > histogram[b];
        // Ties in count follow the column's rank, then the text.
        if (ranks.valueRank(a) != ranks.valueRank(b))
            return ranks.valueRank(a) < ranks.valueRank(b);
        return values[a] < values[b];
    });
    std::vector<Entry> all;
    for (const quint32 v : present)
        all.push_back({values[v], histogram[v], true});
    if (blanks > 0) {
        const Entry blank{blankLabel, blanks, false};
        // upper_bound puts the blanks after entries with an equal count. Example: counts 9, 5, 5,
        // 2 and 5 blanks: the blank entry goes to index 3.
        all.insert(
            std::upper_bound(all.begin(), all.end(), blank,
                             [](const Entry &a, const Entry &b) { return a.count > b.count; }),
            blank);
    }
    // A negative shownValues counts as 0. Example: 20 entries and 15 shown: 15 are kept and the
    // other 5 are summed into others.
    const size_t kept = std::min(all.size(), size_t(std::max(shownValues, 0)));
    counts.entries.assign(all.begin(), all.begin() + qsizetype(kept));
    qint64 others = 0;
    for (size_t i = kept; i < all.size(); ++i)
        others += all[i].count;
    if (kept < all.size())
        counts.entries.push_back({othersLabel, others, false});
    return counts;
}

QString ResultCounts::table(QChar separator, QString (*quote)(const QString &)) const
{
    // The first line holds the captions: the column's name and the count caption.
    QString text = quote(column) + separator + quote(countCaption) + u'\n';
    for (const Entry &entry : entries)
        text += quote(entry.label) + separator + QString::number(entry.count) + u'\n';
    return text;
}
