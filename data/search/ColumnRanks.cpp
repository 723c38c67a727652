#include "data/search/ColumnRanks.h"

#include "data/store/Checksum.h"
#include "data/store/Parallel.h"
#include "data/store/QuorvaneError.h"
#include "data/store/RowStatement.h"
#include "data/store/Sqlite.h"

#include <QCollator>
#include <QElapsedTimer>
#include <QLocale>
#include <QSet>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

// Texts are kept for counting only while a column has at most this many
// distinct values: provinces and industries, not names or addresses.
constexpr size_t defaultKeptValues = 100000;
std::atomic<size_t> keptValues{defaultKeptValues};
// The progress in steps: reading the rows, then the sort keys of the
// distinct values, then sorting them.
constexpr qint64 progressSteps = 100;
constexpr qint64 readSteps = 40;
constexpr qint64 keySteps = 30;
// Comparisons between two reports of progress while the keys are sorted.
constexpr quint64 comparisonsEvery = 1 << 18;
// Rows and values between two reports of progress, and values a thread
// takes at a time for their sort keys.
constexpr qint64 progressEvery = 16384;
constexpr size_t keysAtATime = 4096;
// Below this many values, sorting is not worth a second thread.
constexpr size_t defaultParallelSortFrom = 65536;
std::atomic<size_t> parallelSortFrom{defaultParallelSortFrom};

// Thrown out of the sort when the user cancels it.
struct Cancelled
{};

QCollator chineseCollator()
{
    return QCollator(QLocale(QLocale::Chinese, QLocale::China));
}

} // namespace

// ICU's rules change between its versions. The order the collator gives a
// set of texts that different rules tend to place differently (polyphonic
// and rare characters, Latin case and accents, full-width forms, digits,
// symbols) stands for the whole.
quint32 ColumnRanks::collationFingerprint()
{
    static const quint32 fingerprint = [] {
        const QStringList probes{
            QStringLiteral("阿"),    QStringLiteral("啊"),    QStringLiteral("北京"),
            QStringLiteral("重庆"),  QStringLiteral("长沙"),  QStringLiteral("银行"),
            QStringLiteral("行业"),  QStringLiteral("厦门"),  QStringLiteral("蚌埠"),
            QStringLiteral("〇"),    QStringLiteral("𠀀"),    QStringLiteral("龘"),
            QStringLiteral("乾"),    QStringLiteral("単"),    QStringLiteral("Apple"),
            QStringLiteral("apple"), QStringLiteral("Äpfel"), QStringLiteral("ＡＢＣ"),
            QStringLiteral("abc"),   QStringLiteral("123"),   QStringLiteral("１２３"),
            QStringLiteral("9"),     QStringLiteral("010"),   QStringLiteral("-"),
            QStringLiteral("("),     QStringLiteral("（"),    QStringLiteral(" "),
            QStringLiteral("·"),     QStringLiteral("α"),     QStringLiteral("Я"),
        };
        const QCollator collator = chineseCollator();
        std::vector<int> order(size_t(probes.size()));
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return collator.compare(probes[a], probes[b]) < 0; });
        std::vector<qint32> signature;
        for (size_t i = 0; i < order.size(); ++i) {
            signature.push_back(order[i]);
            signature.push_back(i > 0 &&
                                collator.compare(probes[order[i - 1]], probes[order[i]]) == 0);
        }
        const QByteArray locale = collator.locale().name().toUtf8();
        quint32 crc = checksum(0, locale.constData(), size_t(locale.size()));
        return checksum(crc, signature.data(), signature.size() * sizeof(qint32));
    }();
    return fingerprint;
}

std::shared_ptr<const ColumnRanks> ColumnRanks::compute(const SqliteDatabase &db,
                                                        const QString &table, const QString &column,
                                                        const LoadProgress &progress, int threads)
{
    QElapsedTimer timer;
    timer.start();
    const auto carryOn = [&](qint64 step) { return !progress || progress(step, progressSteps); };
    threads = Parallel::threadCount(threads);
    std::shared_ptr<ColumnRanks> ranks(new ColumnRanks);
    ranks->m_data.column = column;

    const QString rowId = RowStatement::freeRowId(db.handle(), table);
    if (rowId.isEmpty())
        throw QuorvaneError(QStringLiteral("表“%1”没有行号，不能排序").arg(table));
    qint64 lastId = 0;
    {
        SqliteStatement last(db.handle(),
                             QStringLiteral("SELECT max(%1) FROM %2").arg(rowId, table).toUtf8());
        if (last.step())
            lastId = last.int64(0);
    }

    // Distinct values by their bytes, numbered in the order they come;
    // NULL is value 0. A deque never moves its texts, so the look-up can
    // point into them rather than hold a second copy of each.
    std::vector<qint64> rowIds;
    std::vector<quint32> valueIds;
    std::unordered_map<std::string_view, quint32> ids;
    std::deque<std::string> texts{std::string()};
    SqliteStatement rows(
        db.handle(), QStringLiteral("SELECT %1, %2 FROM %3").arg(rowId, column, table).toUtf8());
    sqlite3_stmt *const handle = rows.handle();
    while (rows.step()) {
        const qint64 id = sqlite3_column_int64(handle, 0);
        quint32 value = nullValue;
        if (sqlite3_column_type(handle, 1) != SQLITE_NULL) {
            const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(handle, 1));
            const std::string_view bytes(data ? data : "", size_t(sqlite3_column_bytes(handle, 1)));
            const auto at = ids.find(bytes);
            if (at != ids.end()) {
                value = at->second;
            } else {
                value = quint32(texts.size());
                ids.emplace(texts.emplace_back(bytes), value);
            }
        }
        rowIds.push_back(id);
        valueIds.push_back(value);
        if (rowIds.size() % progressEvery == 0 &&
            !carryOn(lastId > 0 ? qBound<qint64>(0, id * readSteps / lastId, readSteps) : 0))
            return nullptr;
    }
    ids = {};

    // A table scan gives ascending row ids; should one not, look-ups by id
    // still need them sorted.
    if (!std::is_sorted(rowIds.begin(), rowIds.end())) {
        std::vector<size_t> byId(rowIds.size());
        std::iota(byId.begin(), byId.end(), size_t(0));
        std::sort(byId.begin(), byId.end(),
                  [&](size_t a, size_t b) { return rowIds[a] < rowIds[b]; });
        std::vector<qint64> sortedIds(byId.size());
        std::vector<quint32> sortedValues(byId.size());
        for (size_t i = 0; i < byId.size(); ++i) {
            sortedIds[i] = rowIds[byId[i]];
            sortedValues[i] = valueIds[byId[i]];
        }
        rowIds = std::move(sortedIds);
        valueIds = std::move(sortedValues);
    }
    ranks->m_data.rowCount = rowIds.size();
    ranks->m_data.firstId = rowIds.empty() ? 0 : rowIds.front();
    // Row ids without a gap, as a table that was only ever appended to
    // has, need not be kept.
    if (!rowIds.empty() && rowIds.back() - rowIds.front() != qint64(rowIds.size()) - 1) {
        rowIds.shrink_to_fit();
        ranks->m_data.rowIds = std::move(rowIds);
    }
    rowIds = {};

    // What is ranked (NULL and empty text come after every other value),
    // and the texts a counted column keeps.
    const size_t count = texts.size();
    const bool keepValues = count <= keptValues;
    std::vector<quint32> ranked;
    ranked.reserve(count);
    QStringList values;
    for (size_t v = 0; v < count; ++v) {
        if (!texts[v].empty())
            ranked.push_back(quint32(v));
        if (keepValues)
            values << (v == nullValue ? QString() : QString::fromUtf8(texts[v]));
    }

    // The collator's sort keys, compared as bytes, rank the values; equal
    // keys share a rank. The keys are made on every thread, a few thousand
    // values at a time, each text freed once its key is made: the keys of a
    // million long texts take as much memory as the texts.
    std::vector<std::optional<QCollatorSortKey>> keys(count);
    {
        std::atomic<size_t> next{0};
        std::atomic<size_t> made{0};
        std::atomic<bool> stop{false};
        Parallel::run(threads, [&](int part) {
            const QCollator collator = chineseCollator();
            while (!stop) {
                const size_t begin = next.fetch_add(keysAtATime);
                if (begin >= count)
                    return;
                const size_t end = std::min(count, begin + keysAtATime);
                for (size_t v = begin; v < end; ++v) {
                    keys[v].emplace(
                        collator.sortKey(v == nullValue ? QString() : QString::fromUtf8(texts[v])));
                    std::string().swap(texts[v]);
                }
                const size_t done = made.fetch_add(end - begin) + (end - begin);
                // Only this thread may speak to the progress.
                if (part == 0 && !carryOn(readSteps + qint64(done) * keySteps / qint64(count)))
                    stop = true;
            }
        });
        if (stop)
            return nullptr;
    }
    texts = {};

    // Sorting a million keys takes a while: the progress hears of it, and
    // may stop it, every so many comparisons, out of about n log n. With a
    // second thread each sorts half, and the halves are merged.
    const int sorters = ranked.size() >= parallelSortFrom ? std::min(threads, 2) : 1;
    const size_t half = sorters == 2 ? ranked.size() / 2 : ranked.size();
    const double expected = std::max(1.0, double(half) * std::log2(double(half) + 2));
    std::atomic<bool> stop{false};
    const auto less = [&keys](quint32 a, quint32 b) { return keys[a]->compare(*keys[b]) < 0; };
    try {
        Parallel::run(sorters, [&](int part) {
            quint64 comparisons = 0;
            const auto first = ranked.begin() + (part == 0 ? 0 : qsizetype(half));
            const auto last = part == 0 ? ranked.begin() + qsizetype(half) : ranked.end();
            std::sort(first, last, [&](quint32 a, quint32 b) {
                if (++comparisons % comparisonsEvery == 0) {
                    if (part == 0) {
                        const qint64 sortSteps = progressSteps - readSteps - keySteps - 1;
                        const auto step = qint64(std::min(1.0, double(comparisons) / expected) *
                                                 double(sortSteps));
                        if (!carryOn(readSteps + keySteps + step))
                            stop = true;
                    }
                    if (stop)
                        throw Cancelled();
                }
                return less(a, b);
            });
        });
    } catch (const Cancelled &) {
        return nullptr;
    }
    if (sorters == 2)
        std::inplace_merge(ranked.begin(), ranked.begin() + qsizetype(half), ranked.end(), less);

    // Values left unranked are NULL and empty text.
    constexpr quint32 unranked = std::numeric_limits<quint32>::max();
    std::vector<quint32> valueRank(count, unranked);
    quint32 rank = 0;
    for (size_t i = 0; i < ranked.size(); ++i) {
        if (i > 0 && keys[ranked[i - 1]]->compare(*keys[ranked[i]]) != 0)
            ++rank;
        valueRank[ranked[i]] = rank;
    }
    ranks->m_data.blankRank = ranked.empty() ? 0 : rank + 1;
    std::replace(valueRank.begin(), valueRank.end(), unranked, ranks->m_data.blankRank);
    keys = {};
    ranked = {};

    // A column that is counted keeps its values and their ranks; one that
    // is only sorted by needs no more than each row's rank.
    if (keepValues) {
        ranks->m_data.codes = std::move(valueIds);
        ranks->m_data.valueRank = std::move(valueRank);
        ranks->m_data.values = std::move(values);
    } else {
        for (quint32 &code : valueIds)
            code = valueRank[code];
        ranks->m_data.codes = std::move(valueIds);
    }
    ranks->m_data.codes.shrink_to_fit();
    ranks->m_milliseconds = timer.elapsed();
    if (!carryOn(progressSteps))
        return nullptr;
    return ranks;
}

void ColumnRanks::setLimits(size_t kept, size_t sortFrom)
{
    keptValues = kept > 0 ? kept : defaultKeptValues;
    parallelSortFrom = sortFrom > 0 ? sortFrom : defaultParallelSortFrom;
}

qint64 ColumnRanks::placeOf(qint64 rowId) const
{
    if (m_data.rowIds.empty()) {
        const qint64 at = rowId - m_data.firstId;
        return at >= 0 && at < qint64(m_data.rowCount) ? at : -1;
    }
    const auto at = std::lower_bound(m_data.rowIds.begin(), m_data.rowIds.end(), rowId);
    return at != m_data.rowIds.end() && *at == rowId ? qint64(at - m_data.rowIds.begin()) : -1;
}

quint32 ColumnRanks::rank(qint64 rowId) const
{
    const qint64 at = placeOf(rowId);
    if (at < 0)
        return m_data.blankRank;
    const quint32 code = m_data.codes[size_t(at)];
    return m_data.valueRank.empty() ? code : m_data.valueRank[code];
}

quint32 ColumnRanks::valueId(qint64 rowId) const
{
    const qint64 at = placeOf(rowId);
    return at < 0 || m_data.valueRank.empty() ? nullValue : m_data.codes[size_t(at)];
}

std::shared_ptr<const ColumnRanks> ColumnRanks::fromData(Data &&data)
{
    std::shared_ptr<ColumnRanks> ranks(new ColumnRanks);
    ranks->m_data = std::move(data);
    return ranks->holdsTogether() ? ranks : nullptr;
}

// What a file's checksum cannot vouch for: that whoever wrote it made the
// ranks as compute() makes them.
bool ColumnRanks::holdsTogether() const
{
    const Data &d = m_data;
    const bool kept = !d.valueRank.empty();
    if (d.codes.size() != d.rowCount || size_t(d.values.size()) != d.valueRank.size() ||
        d.valueRank.size() > keptValues)
        return false;
    // Ascending, and kept only when they have a gap (told apart without
    // overflow, whatever their sign).
    if (!d.rowIds.empty() &&
        (d.rowIds.size() != d.rowCount ||
         std::adjacent_find(d.rowIds.begin(), d.rowIds.end(), std::greater_equal<>()) !=
             d.rowIds.end() ||
         quint64(d.rowIds.back()) - quint64(d.rowIds.front()) == d.rowIds.size() - 1))
        return false;
    if (d.rowIds.empty() && d.rowCount > 0 &&
        d.firstId > std::numeric_limits<qint64>::max() - qint64(d.rowCount))
        return false;
    // The ranks run from 0 to blankRank without a gap: each of a value, or
    // of a row, before it.
    if (kept ? d.blankRank >= d.valueRank.size() : d.blankRank > d.rowCount)
        return false;
    std::vector<bool> ranked(d.blankRank, false);
    const auto rank = [&](quint32 r) {
        if (r < d.blankRank)
            ranked[r] = true;
        return r <= d.blankRank;
    };
    if (kept) {
        // NULL and empty text, and no other value, rank blank; no text twice.
        QSet<QString> texts;
        for (size_t v = 0; v < d.valueRank.size(); ++v) {
            const QString &value = d.values[qsizetype(v)];
            if (!rank(d.valueRank[v]) || (d.valueRank[v] == d.blankRank) != value.isEmpty() ||
                (v == nullValue && !value.isNull()) || (v != nullValue && texts.contains(value)))
                return false;
            if (v != nullValue)
                texts.insert(value);
        }
        if (!std::all_of(d.codes.begin(), d.codes.end(),
                         [&](quint32 c) { return c < d.valueRank.size(); }))
            return false;
    } else if (!std::all_of(d.codes.begin(), d.codes.end(), rank)) {
        return false;
    }
    return std::find(ranked.begin(), ranked.end(), false) == ranked.end();
}

// A counting sort by rank: linear in the result, and stable, so rows of
// equal value stay in the result's order.
std::vector<quint32> sortedOrder(const ColumnRanks &ranks, std::span<const qint64> rowIds,
                                 Qt::SortOrder order)
{
    const quint32 blank = ranks.blankRank();
    std::vector<quint32> keys(rowIds.size());
    for (size_t i = 0; i < rowIds.size(); ++i) {
        const quint32 rank = ranks.rank(rowIds[i]);
        keys[i] = order == Qt::AscendingOrder || rank == blank ? rank : blank - 1 - rank;
    }
    std::vector<quint32> starts(size_t(blank) + 2, 0);
    for (const quint32 key : keys)
        ++starts[size_t(key) + 1];
    std::partial_sum(starts.begin(), starts.end(), starts.begin());
    std::vector<quint32> places(rowIds.size());
    for (size_t i = 0; i < keys.size(); ++i)
        places[starts[keys[i]]++] = quint32(i);
    return places;
}
