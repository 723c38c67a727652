#include "data/search/ColumnRanks.h"

#include "data/jet/Connection.h"
#include "data/store/Checksum.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/Memory.h"
#include "data/store/QuorvaneError.h"
#include "data/store/RowStatement.h"
#include "data/store/Sqlite.h"
#include "data/store/StoreCache.h"

#include <QCollator>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <exception>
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

constexpr quint32 nullValue = 0;

// Thrown out of the sort when the user cancels it.
struct Cancelled
{};

QCollator chineseCollator()
{
    return QCollator(QLocale(QLocale::Chinese, QLocale::China));
}

int threadsToUse(int threads)
{
    return threads > 0 ? threads : std::max(1, int(std::thread::hardware_concurrency()));
}

// Runs work on this thread and threads - 1 others, and waits for all; the
// first exception any of them throws is thrown here.
template<typename Work> void onThreads(int threads, Work work)
{
    std::exception_ptr failure;
    std::mutex failureMutex;
    const auto guarded = [&](int part) {
        try {
            work(part);
        } catch (...) {
            std::lock_guard lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
        }
    };
    std::vector<std::thread> others;
    for (int part = 1; part < threads; ++part)
        others.emplace_back(guarded, part);
    guarded(0);
    for (std::thread &other : others)
        other.join();
    if (failure)
        std::rethrow_exception(failure);
}

// --- The file the ranks of a column are kept in, in the cache ---

constexpr char ranksMagic[8] = {'Q', 'V', 'R', 'A', 'N', 'K', '\r', '\n'};
// Raised whenever the layout or the meaning of the file changes.
constexpr quint32 ranksVersion = 1;
constexpr quint32 denseFlag = 1; // row ids from firstId on, none stored
constexpr quint32 keptFlag = 2;  // codes are value ids, values follow
constexpr size_t maxColumnBytes = 1024;

struct RanksHeader
{
    char magic[8];
    quint32 version;
    quint32 collation;
    StoreIdentity identity;
    quint64 rows;
    qint64 firstId;
    quint64 payloadBytes;
    quint32 flags;
    quint32 blankRank;
    quint32 columnBytes;
    quint32 values;
    quint32 valueBytes;
    quint32 payloadCrc;
    // CRC-32 of the header with this field 0.
    quint32 headerCrc;
    quint32 reserved;
};
static_assert(sizeof(RanksHeader) == 120, "written into files as it is");

quint32 headerChecksum(RanksHeader header)
{
    header.headerCrc = 0;
    return checksum(0, &header, sizeof header);
}

// The collator's order, told apart from another's: ICU's rules change
// between its versions, and ranks made under other rules would sort
// wrong. The order it gives a set of texts that different rules tend to
// place differently (polyphonic and rare characters, Latin case and
// accents, full-width forms, digits, symbols) stands for the whole.
quint32 collationFingerprint()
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

// Opens a ranks file and reads its header: nothing unless it is of this
// version and collation, made from the store in this state, its header
// whole and the file the size the header says. Every size is checked
// against the file before anything is allocated for it.
std::optional<RanksHeader> openRanks(QFile &file, const StoreIdentity &identity)
{
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    RanksHeader header;
    if (file.read(reinterpret_cast<char *>(&header), sizeof header) != qint64(sizeof header) ||
        std::memcmp(header.magic, ranksMagic, sizeof ranksMagic) != 0 ||
        header.version != ranksVersion || header.headerCrc != headerChecksum(header) ||
        !(header.identity == identity) || header.collation != collationFingerprint())
        return std::nullopt;
    const bool dense = header.flags & denseFlag;
    const bool kept = header.flags & keptFlag;
    const quint64 values = header.values;
    const quint64 expected = quint64(header.columnBytes) + (dense ? 0 : header.rows * 8) +
                             header.rows * 4 + (kept ? values * 4 + (values + 1) * 4 : 0) +
                             header.valueBytes;
    if (header.columnBytes > maxColumnBytes || header.rows > std::numeric_limits<quint32>::max() ||
        (kept && (values == 0 || values > std::numeric_limits<quint32>::max())) ||
        (!kept && values != 0) || (header.flags & ~(denseFlag | keptFlag)) ||
        header.payloadBytes != expected || quint64(file.size()) != sizeof header + expected)
        return std::nullopt;
    return header;
}

template<typename T> std::span<const char> bytesOf(const std::vector<T> &array)
{
    return {reinterpret_cast<const char *>(array.data()), array.size() * sizeof(T)};
}

// Reads exactly the array's bytes from file, continuing crc; false when the
// file ends first.
template<typename T> bool readInto(QFile &file, std::vector<T> &array, quint32 &crc)
{
    const qint64 bytes = qint64(array.size() * sizeof(T));
    if (bytes > 0 && file.read(reinterpret_cast<char *>(array.data()), bytes) != bytes)
        return false;
    crc = checksum(crc, array.data(), size_t(bytes));
    return true;
}

} // namespace

std::shared_ptr<const ColumnRanks> ColumnRanks::compute(const SqliteDatabase &db,
                                                        const QString &table, const QString &column,
                                                        const LoadProgress &progress, int threads)
{
    QElapsedTimer timer;
    timer.start();
    const auto carryOn = [&](qint64 step) { return !progress || progress(step, progressSteps); };
    threads = threadsToUse(threads);
    std::shared_ptr<ColumnRanks> ranks(new ColumnRanks);
    ranks->m_column = column;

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
    ranks->m_rowCount = rowIds.size();
    ranks->m_firstId = rowIds.empty() ? 0 : rowIds.front();
    // Row ids without a gap, as a table that was only ever appended to
    // has, need not be kept.
    if (!rowIds.empty() && rowIds.back() - rowIds.front() != qint64(rowIds.size()) - 1) {
        rowIds.shrink_to_fit();
        ranks->m_rowIds = std::move(rowIds);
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
        onThreads(threads, [&](int part) {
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
        onThreads(sorters, [&](int part) {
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
    ranks->m_blankRank = ranked.empty() ? 0 : rank + 1;
    std::replace(valueRank.begin(), valueRank.end(), unranked, ranks->m_blankRank);
    keys = {};
    ranked = {};

    // A column that is counted keeps its values and their ranks; one that
    // is only sorted by needs no more than each row's rank.
    if (keepValues) {
        ranks->m_codes = std::move(valueIds);
        ranks->m_valueRank = std::move(valueRank);
        ranks->m_values = std::move(values);
    } else {
        for (quint32 &code : valueIds)
            code = valueRank[code];
        ranks->m_codes = std::move(valueIds);
    }
    ranks->m_codes.shrink_to_fit();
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
    if (m_rowIds.empty()) {
        const qint64 at = rowId - m_firstId;
        return at >= 0 && at < qint64(m_rowCount) ? at : -1;
    }
    const auto at = std::lower_bound(m_rowIds.begin(), m_rowIds.end(), rowId);
    return at != m_rowIds.end() && *at == rowId ? qint64(at - m_rowIds.begin()) : -1;
}

quint32 ColumnRanks::rank(qint64 rowId) const
{
    const qint64 at = placeOf(rowId);
    if (at < 0)
        return m_blankRank;
    const quint32 code = m_codes[size_t(at)];
    return m_valueRank.empty() ? code : m_valueRank[code];
}

quint32 ColumnRanks::valueId(qint64 rowId) const
{
    const qint64 at = placeOf(rowId);
    return at < 0 || m_valueRank.empty() ? nullValue : m_codes[size_t(at)];
}

bool ColumnRanks::write(const QString &path, const StoreIdentity &identity) const
{
    const QByteArray column = m_column.toUtf8();
    std::vector<quint32> offsets{0};
    std::string valueBytes;
    for (const QString &value : m_values) {
        valueBytes += value.toStdString();
        offsets.push_back(quint32(valueBytes.size()));
    }
    const bool kept = !m_valueRank.empty();
    const std::span<const char> parts[] = {
        {column.constData(), size_t(column.size())},
        bytesOf(m_rowIds),
        bytesOf(m_codes),
        bytesOf(m_valueRank),
        kept ? bytesOf(offsets) : std::span<const char>(),
        {valueBytes.data(), valueBytes.size()},
    };

    RanksHeader header{};
    std::memcpy(header.magic, ranksMagic, sizeof ranksMagic);
    header.version = ranksVersion;
    header.collation = collationFingerprint();
    header.identity = identity;
    header.rows = m_rowCount;
    header.firstId = m_firstId;
    header.flags = (m_rowIds.empty() ? denseFlag : 0) | (kept ? keptFlag : 0);
    header.blankRank = m_blankRank;
    header.columnBytes = quint32(column.size());
    header.values = kept ? quint32(m_valueRank.size()) : 0;
    header.valueBytes = quint32(valueBytes.size());
    quint32 crc = 0;
    for (const std::span<const char> part : parts) {
        header.payloadBytes += part.size();
        crc = checksum(crc, part.data(), part.size());
    }
    header.payloadCrc = crc;
    header.headerCrc = headerChecksum(header);

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    bool written =
        file.write(reinterpret_cast<const char *>(&header), sizeof header) == qint64(sizeof header);
    for (const std::span<const char> part : parts)
        written = written && (part.empty() ||
                              file.write(part.data(), qint64(part.size())) == qint64(part.size()));
    if (!written) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool ColumnRanks::written(const QString &path, const StoreIdentity &identity, const QString &column)
{
    QFile file(path);
    const std::optional<RanksHeader> header = openRanks(file, identity);
    return header && file.read(header->columnBytes) == column.toUtf8();
}

std::shared_ptr<const ColumnRanks>
ColumnRanks::read(const QString &path, const StoreIdentity &identity, const QString &column)
{
    QFile file(path);
    const std::optional<RanksHeader> opened = openRanks(file, identity);
    if (!opened)
        return nullptr;
    const RanksHeader &header = *opened;
    const bool dense = header.flags & denseFlag;
    const bool kept = header.flags & keptFlag;
    const quint64 values = header.values;

    try {
        std::shared_ptr<ColumnRanks> ranks(new ColumnRanks);
        quint32 crc = 0;
        std::vector<char> name(header.columnBytes);
        std::vector<quint32> offsets(kept ? values + 1 : 0);
        std::vector<char> valueBytes(header.valueBytes);
        ranks->m_rowIds.resize(dense ? 0 : size_t(header.rows));
        ranks->m_codes.resize(size_t(header.rows));
        ranks->m_valueRank.resize(size_t(values));
        if (!readInto(file, name, crc) || !readInto(file, ranks->m_rowIds, crc) ||
            !readInto(file, ranks->m_codes, crc) || !readInto(file, ranks->m_valueRank, crc) ||
            !readInto(file, offsets, crc) || !readInto(file, valueBytes, crc) ||
            crc != header.payloadCrc ||
            QString::fromUtf8(name.data(), qsizetype(name.size())) != column)
            return nullptr;
        ranks->m_column = column;
        ranks->m_rowCount = size_t(header.rows);
        ranks->m_firstId = header.firstId;
        ranks->m_blankRank = header.blankRank;
        if (kept) {
            if (offsets.front() != 0 || offsets.back() != valueBytes.size() ||
                !std::is_sorted(offsets.begin(), offsets.end()))
                return nullptr;
            for (size_t v = 0; v < values; ++v)
                ranks->m_values << (v == nullValue
                                        ? QString()
                                        : QString::fromUtf8(valueBytes.data() + offsets[v],
                                                            offsets[v + 1] - offsets[v]));
        }
        if (!ranks->holdsTogether())
            return nullptr;
        return ranks;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// What a file's checksum cannot vouch for: that whoever wrote it made
// every code a value or a rank, and the row ids ascending.
bool ColumnRanks::holdsTogether() const
{
    if (!m_rowIds.empty() && (m_rowIds.size() != m_rowCount ||
                              std::adjacent_find(m_rowIds.begin(), m_rowIds.end(),
                                                 std::greater_equal<>()) != m_rowIds.end()))
        return false;
    if (m_rowIds.empty() && m_rowCount > 0 &&
        m_firstId > std::numeric_limits<qint64>::max() - qint64(m_rowCount))
        return false;
    const quint32 codes = m_valueRank.empty() ? m_blankRank + 1 : quint32(m_valueRank.size());
    return std::all_of(m_codes.begin(), m_codes.end(), [&](quint32 c) { return c < codes; }) &&
           std::all_of(m_valueRank.begin(), m_valueRank.end(),
                       [&](quint32 r) { return r <= m_blankRank; }) &&
           (m_valueRank.empty() || m_valueRank[nullValue] == m_blankRank);
}

ColumnRankCache::ColumnRankCache() = default;

ColumnRankCache::~ColumnRankCache()
{
    stopPreparing();
}

std::shared_ptr<const ColumnRanks>
ColumnRankCache::ranks(Connection &connection, const QString &column, const LoadProgress &progress)
{
    follow(connection);
    std::shared_ptr<const ColumnRanks> &kept = m_ranks[column];
    if (kept)
        return kept;
    kept = fromCache(column);
    if (kept)
        return kept;

    // The preparation is at this column: following it costs less than
    // starting over. The progress is spoken to without the lock held, as
    // it may run the event loop.
    {
        std::unique_lock lock(m_prepareMutex);
        while (m_preparing == column) {
            const qint64 done = m_prepareDone;
            const qint64 total = m_prepareTotal;
            lock.unlock();
            if (progress && !progress(done, total))
                return nullptr;
            lock.lock();
            m_prepared.wait_for(lock, std::chrono::milliseconds(50));
        }
        if (m_lastPrepared && m_lastPrepared->column() == column)
            kept = m_lastPrepared;
    }
    if (kept)
        return kept;

    const std::shared_ptr<SqliteDatabase> db = connection.database();
    kept = ColumnRanks::compute(*db, EnterpriseTable::name, column, progress);
    giveBackMemory();
    if (kept)
        keepInCache(*kept);
    return kept;
}

bool ColumnRankCache::holds(Connection &connection, const QString &column)
{
    follow(connection);
    std::shared_ptr<const ColumnRanks> &kept = m_ranks[column];
    if (!kept)
        kept = fromCache(column);
    return kept != nullptr;
}

void ColumnRankCache::prepare(Connection &connection, const QStringList &columns)
{
    std::shared_ptr<const SqliteReader> reader;
    try {
        follow(connection);
        if (m_preparer || !m_identity || m_storePath.isEmpty() || StoreCache::folder().isEmpty())
            return;
        reader = std::make_shared<const SqliteReader>(connection.database(), m_identity);
    } catch (...) {
        // Damage found, the store gone or replaced: the connection tells the
        // user; a preparation is not worth a word.
        return;
    }
    // A store held in memory has only the shared handle, which the
    // interface's reads would wait on: it is not prepared for.
    if (reader->isShared())
        return;
    m_stopPreparing = false;
    m_preparer.reset(
        QThread::create(&ColumnRankCache::prepareColumns, this, std::move(reader), columns));
    m_preparer->start(QThread::IdlePriority);
}

void ColumnRankCache::waitUntilPrepared()
{
    if (m_preparer)
        m_preparer->wait();
}

void ColumnRankCache::prepareColumns(std::shared_ptr<const SqliteReader> reader,
                                     QStringList columns)
{
    for (const QString &column : columns) {
        if (m_stopPreparing)
            break;
        // Only whether they are there: reading them is for the one who asks.
        if (ColumnRanks::written(StoreCache::cachedRanks(m_storePath, column), *m_identity, column))
            continue;
        {
            std::lock_guard lock(m_prepareMutex);
            m_preparing = column;
            m_prepareDone = 0;
            m_prepareTotal = 0;
        }
        std::shared_ptr<const ColumnRanks> ranks;
        try {
            // One thread: the program's own work comes first.
            ranks = ColumnRanks::compute(
                reader->own(), EnterpriseTable::name, column,
                [this](qint64 done, qint64 total) {
                    {
                        std::lock_guard lock(m_prepareMutex);
                        m_prepareDone = done;
                        m_prepareTotal = total;
                    }
                    m_prepared.notify_all();
                    return !m_stopPreparing.load();
                },
                1);
            if (ranks)
                keepInCache(*ranks);
        } catch (...) {
            // A store that cannot be read here will say so to the search;
            // the preparation just ends.
        }
        giveBackMemory();
        {
            std::lock_guard lock(m_prepareMutex);
            m_preparing.clear();
            m_lastPrepared = ranks;
        }
        m_prepared.notify_all();
        if (!ranks)
            break;
    }
}

void ColumnRankCache::stopPreparing()
{
    if (!m_preparer)
        return;
    m_stopPreparing = true;
    m_preparer->wait();
    m_preparer.reset();
    m_lastPrepared.reset();
}

std::shared_ptr<const ColumnRanks> ColumnRankCache::fromCache(const QString &column) const
{
    if (!m_identity || m_storePath.isEmpty())
        return nullptr;
    const QString path = StoreCache::cachedRanks(m_storePath, column);
    return path.isEmpty() ? nullptr : ColumnRanks::read(path, *m_identity, column);
}

void ColumnRankCache::keepInCache(const ColumnRanks &ranks) const
{
    if (!m_identity || m_storePath.isEmpty())
        return;
    const QString path = StoreCache::cachedRanks(m_storePath, ranks.column());
    if (!path.isEmpty() && QDir().mkpath(QFileInfo(path).path()))
        ranks.write(path, *m_identity);
}

void ColumnRankCache::follow(Connection &connection)
{
    const std::shared_ptr<SqliteDatabase> db = connection.database();
    if (m_db.lock() != db) {
        stopPreparing();
        m_ranks.clear();
        m_db = db;
        m_storePath = connection.storePath();
        m_identity = connection.storeIdentity();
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
