#include "data/search/ColumnRanks.h"

#include "data/store/Connection.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/QuorvaneError.h"
#include "data/store/Sqlite.h"

#include <QCollator>
#include <QElapsedTimer>
#include <QLocale>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

// Texts are kept for counting only while a column has at most this many
// distinct values: provinces and industries, not names or addresses.
constexpr size_t keptValues = 100000;
// The progress in steps: reading the rows, then the sort keys of the
// distinct values, then sorting them.
constexpr qint64 progressSteps = 100;
constexpr qint64 readSteps = 40;
constexpr qint64 keySteps = 30;
// Comparisons between two reports of progress while the keys are sorted.
constexpr quint64 comparisonsEvery = 1 << 18;
// Rows and values between two reports of progress.
constexpr qint64 progressEvery = 16384;

constexpr quint32 nullValue = 0;

// Thrown out of the sort when the user cancels it.
struct Cancelled
{};

} // namespace

std::shared_ptr<const ColumnRanks> ColumnRanks::compute(SqliteDatabase &db, const QString &table,
                                                        const QString &column,
                                                        const LoadProgress &progress)
{
    QElapsedTimer timer;
    timer.start();
    const auto carryOn = [&](qint64 step) { return !progress || progress(step, progressSteps); };
    std::shared_ptr<ColumnRanks> ranks(new ColumnRanks);
    ranks->m_column = column;

    const SqliteStatement probe(db.handle(),
                                QStringLiteral("SELECT * FROM %1").arg(table).toUtf8());
    const QString rowId = freeRowIdName(probe.columnNames());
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
    // NULL is value 0.
    std::unordered_map<std::string, quint32> ids;
    std::vector<std::string> texts{std::string()};
    SqliteStatement rows(
        db.handle(), QStringLiteral("SELECT %1, %2 FROM %3").arg(rowId, column, table).toUtf8());
    sqlite3_stmt *const handle = rows.handle();
    while (rows.step()) {
        const qint64 id = sqlite3_column_int64(handle, 0);
        quint32 value = nullValue;
        if (sqlite3_column_type(handle, 1) != SQLITE_NULL) {
            const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(handle, 1));
            const std::string_view bytes(data ? data : "", size_t(sqlite3_column_bytes(handle, 1)));
            const auto [at, added] = ids.try_emplace(std::string(bytes), quint32(texts.size()));
            if (added)
                texts.emplace_back(bytes);
            value = at->second;
        }
        ranks->m_rowIds.push_back(id);
        ranks->m_valueIds.push_back(value);
        if (ranks->m_rowIds.size() % progressEvery == 0 &&
            !carryOn(lastId > 0 ? qBound<qint64>(0, id * readSteps / lastId, readSteps) : 0))
            return nullptr;
    }
    ids = {};

    // A table scan gives ascending row ids; should one not, look-ups by id
    // still need them sorted.
    if (!std::is_sorted(ranks->m_rowIds.begin(), ranks->m_rowIds.end())) {
        std::vector<size_t> byId(ranks->m_rowIds.size());
        std::iota(byId.begin(), byId.end(), size_t(0));
        std::sort(byId.begin(), byId.end(),
                  [&](size_t a, size_t b) { return ranks->m_rowIds[a] < ranks->m_rowIds[b]; });
        std::vector<qint64> sortedIds(byId.size());
        std::vector<quint32> sortedValues(byId.size());
        for (size_t i = 0; i < byId.size(); ++i) {
            sortedIds[i] = ranks->m_rowIds[byId[i]];
            sortedValues[i] = ranks->m_valueIds[byId[i]];
        }
        ranks->m_rowIds = std::move(sortedIds);
        ranks->m_valueIds = std::move(sortedValues);
    }
    ranks->m_rowIds.shrink_to_fit();
    ranks->m_valueIds.shrink_to_fit();
    ranks->m_dense = !ranks->m_rowIds.empty() && ranks->m_rowIds.back() - ranks->m_rowIds.front() ==
                                                     qint64(ranks->m_rowIds.size()) - 1;

    // The collator's sort keys, compared as bytes, rank the values; equal
    // keys share a rank. NULL and empty text come after all of them.
    QCollator collator{QLocale(QLocale::Chinese, QLocale::China)};
    const size_t count = texts.size();
    QStringList values;
    std::vector<QCollatorSortKey> keys;
    keys.reserve(count);
    std::vector<quint32> ranked;
    ranked.reserve(count);
    for (size_t v = 0; v < count; ++v) {
        const QString text = v == nullValue ? QString() : QString::fromUtf8(texts[v]);
        keys.push_back(collator.sortKey(text));
        if (!text.isEmpty())
            ranked.push_back(quint32(v));
        if (count <= keptValues)
            values << text;
        std::string().swap(texts[v]);
        if (v % progressEvery == progressEvery - 1 &&
            !carryOn(readSteps + qint64(v) * keySteps / qint64(count)))
            return nullptr;
    }
    texts = {};
    // Sorting a million keys takes seconds: the progress hears of it, and
    // may stop it, every so many comparisons, out of about n log n.
    const double expected =
        std::max(1.0, double(ranked.size()) * std::log2(double(ranked.size()) + 2));
    quint64 comparisons = 0;
    try {
        std::sort(ranked.begin(), ranked.end(), [&](quint32 a, quint32 b) {
            if (++comparisons % comparisonsEvery == 0) {
                const qint64 sortSteps = progressSteps - readSteps - keySteps - 1;
                const auto step =
                    qint64(std::min(1.0, double(comparisons) / expected) * double(sortSteps));
                if (!carryOn(readSteps + keySteps + step))
                    throw Cancelled();
            }
            return keys[a].compare(keys[b]) < 0;
        });
    } catch (const Cancelled &) {
        return nullptr;
    }
    // Values left unranked are NULL and empty text.
    constexpr quint32 unranked = std::numeric_limits<quint32>::max();
    ranks->m_valueRank.assign(count, unranked);
    quint32 rank = 0;
    for (size_t i = 0; i < ranked.size(); ++i) {
        if (i > 0 && keys[ranked[i - 1]].compare(keys[ranked[i]]) != 0)
            ++rank;
        ranks->m_valueRank[ranked[i]] = rank;
    }
    ranks->m_blankRank = ranked.empty() ? 0 : rank + 1;
    std::replace(ranks->m_valueRank.begin(), ranks->m_valueRank.end(), unranked,
                 ranks->m_blankRank);
    ranks->m_values = std::move(values);
    ranks->m_milliseconds = timer.elapsed();
    if (!carryOn(progressSteps))
        return nullptr;
    return ranks;
}

quint32 ColumnRanks::valueId(qint64 rowId) const
{
    if (m_rowIds.empty())
        return nullValue;
    if (m_dense) {
        const qint64 at = rowId - m_rowIds.front();
        return at >= 0 && at < qint64(m_rowIds.size()) ? m_valueIds[size_t(at)] : nullValue;
    }
    const auto at = std::lower_bound(m_rowIds.begin(), m_rowIds.end(), rowId);
    return at != m_rowIds.end() && *at == rowId ? m_valueIds[size_t(at - m_rowIds.begin())]
                                                : nullValue;
}

std::shared_ptr<const ColumnRanks>
ColumnRankCache::ranks(Connection &connection, const QString &column, const LoadProgress &progress)
{
    follow(connection);
    std::shared_ptr<const ColumnRanks> &kept = m_ranks[column];
    if (!kept) {
        const std::shared_ptr<SqliteDatabase> db = connection.database();
        kept = ColumnRanks::compute(*db, EnterpriseTable::name, column, progress);
    }
    return kept;
}

bool ColumnRankCache::holds(Connection &connection, const QString &column)
{
    follow(connection);
    const auto at = m_ranks.find(column);
    return at != m_ranks.end() && at->second;
}

void ColumnRankCache::follow(Connection &connection)
{
    const std::shared_ptr<SqliteDatabase> db = connection.database();
    if (m_db.lock() != db) {
        m_ranks.clear();
        m_db = db;
    }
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
