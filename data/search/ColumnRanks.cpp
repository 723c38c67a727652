#include "data/search/ColumnRanks.h"

#include "data/search/TextRanks.h"

#include "data/store/Checksum.h"
#include "data/store/Parallel.h"
#include "data/store/QuorvaneError.h"
#include "data/store/RowStatement.h"
#include "data/store/Sqlite.h"

#include <QCollator>
#include <QElapsedTimer>
#include <QSet>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>

namespace {

// A column's distinct texts, each numbered in the order it first came, kept
// in large blocks (a text never moves, so the look-up points into them)
// and found again by an open hash table of their numbers.
class DistinctTexts final
{
public:
    // Number 0 is NULL's, an empty text that no look-up finds.
    DistinctTexts() : m_texts{std::string_view()} {}

    quint32 idOf(std::string_view bytes)
    {
        // A slot holds a text's number, and above it the high half of its
        // hash, so that most slots are told apart without reading a text.
        const quint64 hash = std::hash<std::string_view>()(bytes);
        if (m_texts.size() * 2 >= m_slots.size())
            grow();
        const size_t mask = m_slots.size() - 1;
        for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            const quint64 held = m_slots[slot];
            if (held == 0) {
                const auto id = quint32(m_texts.size());
                m_slots[slot] = (hash & highHalf) | id;
                m_texts.push_back(keep(bytes));
                return id;
            }
            const auto id = quint32(held);
            if ((held & highHalf) == (hash & highHalf) && m_texts[id] == bytes)
                return id;
        }
    }
    // Once every text is in: the look-up is not needed any more.
    void dropLookUp() { m_slots = {}; }
    size_t size() const { return m_texts.size(); }
    std::string_view operator[](size_t id) const { return m_texts[id]; }

private:
    static constexpr size_t blockSize = 1 << 20;
    static constexpr quint64 highHalf = 0xFFFFFFFF00000000;

    std::string_view keep(std::string_view bytes)
    {
        // An empty text is still a text, not NULL.
        if (bytes.empty())
            return std::string_view("", 0);
        if (bytes.size() > m_room) {
            const size_t size = std::max(blockSize, bytes.size());
            m_blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
            m_free = m_blocks.back().get();
            m_room = size;
        }
        std::copy(bytes.begin(), bytes.end(), m_free);
        const std::string_view kept(m_free, bytes.size());
        m_free += bytes.size();
        m_room -= bytes.size();
        return kept;
    }
    void grow()
    {
        std::vector<quint64> held = std::move(m_slots);
        m_slots.assign(std::max<size_t>(1024, held.size() * 2), 0);
        const size_t mask = m_slots.size() - 1;
        for (const quint64 slotted : held) {
            if (slotted == 0)
                continue;
            size_t slot = std::hash<std::string_view>()(m_texts[quint32(slotted)]) & mask;
            while (m_slots[slot] != 0)
                slot = (slot + 1) & mask;
            m_slots[slot] = slotted;
        }
    }

    std::vector<std::unique_ptr<char[]>> m_blocks;
    char *m_free = nullptr;
    size_t m_room = 0;
    std::vector<std::string_view> m_texts;
    std::vector<quint64> m_slots;
};

// Texts are kept for counting only while a column has at most this many
// distinct values: provinces and industries, not names or addresses.
constexpr size_t defaultKeptValues = 100000;
std::atomic<size_t> keptValues{defaultKeptValues};
// The progress in steps: reading the rows, then ranking the distinct
// values.
constexpr qint64 progressSteps = 100;
constexpr qint64 readSteps = 40;
// Rows between two reports of progress.
constexpr qint64 progressEvery = 16384;
// Below this many values, ranking is not worth a second thread.
constexpr size_t defaultParallelSortFrom = 65536;
std::atomic<size_t> parallelSortFrom{defaultParallelSortFrom};

} // namespace

// ICU's rules change between its versions. The order the collator gives
// the probes stands for the whole.
quint32 ColumnRanks::collationFingerprint()
{
    static const quint32 fingerprint = [] {
        const QStringList probes = TextRanks::probes();
        const QCollator collator = TextRanks::collator();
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
                                                        const LoadProgress &progress, int threads,
                                                        TextRanks::Method method)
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
    // NULL is value 0.
    // The row ids are kept only once they leave the run firstId,
    // firstId + 1, ... that a table only ever appended to has.
    std::vector<qint64> rowIds;
    qint64 firstId = 0;
    size_t rowCount = 0;
    std::vector<quint32> valueIds;
    // The last row id tells roughly how many rows there are.
    if (lastId > 0)
        valueIds.reserve(size_t(std::min<qint64>(lastId, qint64(1) << 26)));
    DistinctTexts texts;
    SqliteStatement rows(
        db.handle(), QStringLiteral("SELECT %1, %2 FROM %3").arg(rowId, column, table).toUtf8());
    sqlite3_stmt *const handle = rows.handle();
    while (rows.step()) {
        const qint64 id = sqlite3_column_int64(handle, 0);
        quint32 value = nullValue;
        if (sqlite3_column_type(handle, 1) != SQLITE_NULL) {
            const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(handle, 1));
            value = texts.idOf(
                std::string_view(data ? data : "", size_t(sqlite3_column_bytes(handle, 1))));
        }
        if (rowCount == 0) {
            firstId = id;
        } else if (rowIds.empty() && quint64(id) - quint64(firstId) != rowCount) {
            rowIds.resize(rowCount);
            std::iota(rowIds.begin(), rowIds.end(), firstId);
        }
        if (!rowIds.empty())
            rowIds.push_back(id);
        ++rowCount;
        valueIds.push_back(value);
        if (rowCount % progressEvery == 0 &&
            !carryOn(lastId > 0 ? qBound<qint64>(0, id * readSteps / lastId, readSteps) : 0))
            return nullptr;
    }
    texts.dropLookUp();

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
    ranks->m_data.rowCount = rowCount;
    ranks->m_data.firstId = rowIds.empty() ? firstId : rowIds.front();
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
    std::vector<std::string_view> rankedTexts;
    QStringList values;
    for (size_t v = 0; v < count; ++v) {
        if (!texts[v].empty()) {
            ranked.push_back(quint32(v));
            rankedTexts.push_back(texts[v]);
        }
        if (keepValues)
            values << (v == nullValue ? QString() : QString::fromUtf8(texts[v]));
    }
    const int rankers = ranked.size() >= parallelSortFrom ? threads : 1;
    const std::optional<TextRanks::Ranked> order = TextRanks::rank(
        rankedTexts,
        [&](qint64 done, qint64 total) {
            return carryOn(readSteps + done * (progressSteps - readSteps - 1) / total);
        },
        rankers, method);
    if (!order)
        return nullptr;
    rankedTexts = {};
    texts = DistinctTexts();

    // Values left unranked are NULL and empty text.
    ranks->m_data.blankRank = order->count;
    std::vector<quint32> valueRank(count, order->count);
    for (size_t i = 0; i < ranked.size(); ++i)
        valueRank[ranked[i]] = order->ranks[i];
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
