#pragma once

#include "data/store/EnterpriseStore.h"
#include "data/store/StoreIdentity.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

class Connection;
class SqliteDatabase;
class SqliteReader;

// One column of a table in the order people read it: every row's value
// placed among all the column's values as QCollator places them for
// Chinese (pinyin for Chinese characters; digits, codes and telephone
// numbers as text). Computed once, a result of any size is then sorted or
// counted by this column without reading or comparing a single value.
class ColumnRanks final
{
public:
    // Reads the column of every row and ranks its distinct values, their
    // sort keys made on this many threads (0: one per core). The progress
    // is told how far it is, in steps out of a total; when it returns false
    // the work stops and nothing is returned. Throws QuorvaneError.
    static std::shared_ptr<const ColumnRanks> compute(const SqliteDatabase &db,
                                                      const QString &table, const QString &column,
                                                      const LoadProgress &progress = {},
                                                      int threads = 0);

    // Ranks written by write() for this column of the store in this state,
    // in this collation's order; nothing when the file is missing, made from
    // anything else, or does not hold together.
    static std::shared_ptr<const ColumnRanks>
    read(const QString &path, const StoreIdentity &identity, const QString &column);
    // Whether read() may find them there, as far as the file's header and
    // size tell, without reading the rest.
    static bool written(const QString &path, const StoreIdentity &identity, const QString &column);
    // Writes the ranks to path whole or not at all. Returns false, touching
    // nothing, when that cannot be done.
    bool write(const QString &path, const StoreIdentity &identity) const;

    const QString &column() const { return m_column; }
    qint64 rowCount() const { return qint64(m_rowCount); }

    // The row's place in the column's order: equal values share a rank, and
    // NULL and empty text, which look alike in every view, share
    // blankRank(), after every other value.
    quint32 rank(qint64 rowId) const;
    quint32 blankRank() const { return m_blankRank; }

    // For a column whose values are kept: the row's value, as an index into
    // values() (equal texts share one, NULL has its own), and its rank.
    quint32 valueId(qint64 rowId) const;
    quint32 valueRank(quint32 valueId) const { return m_valueRank[valueId]; }
    // The distinct values, NULL as a null QString. Empty when the column
    // holds too many distinct values to keep their texts (names, addresses):
    // it can be sorted by, not counted by.
    const QStringList &values() const { return m_values; }

    // What computing took.
    qint64 milliseconds() const { return m_milliseconds; }

    // The most distinct values a column's texts are kept for, and the
    // fewest that are sorted on two threads, for ranks computed from now
    // on; 0 restores the default. Small values let a small table take the
    // paths of a large one.
    static void setLimits(size_t keptValues, size_t parallelSortFrom);

private:
    ColumnRanks() = default;
    // The row's place in the table, or -1.
    qint64 placeOf(qint64 rowId) const;
    bool holdsTogether() const;

    QString m_column;
    // The table's row ids in its order: from m_firstId on without a gap, or
    // else all of them.
    size_t m_rowCount = 0;
    qint64 m_firstId = 0;
    std::vector<qint64> m_rowIds;
    // Per row, in the table's order: its value's id while the values are
    // kept, its rank otherwise.
    std::vector<quint32> m_codes;
    std::vector<quint32> m_valueRank; // per value id, while the values are kept
    quint32 m_blankRank = 0;
    QStringList m_values;
    qint64 m_milliseconds = 0;
};

// The ranks of the columns of 外商 that were asked for, per connection: read
// from the cache when an earlier run left them there for the same state of
// the store, else computed the first time they are needed and left in the
// cache for the next; again once the connection reads another database.
// Columns may be prepared in the background, before anyone asks.
class ColumnRankCache final
{
public:
    ColumnRankCache();
    // Stops the preparation and waits for it.
    ~ColumnRankCache();
    ColumnRankCache(const ColumnRankCache &) = delete;
    ColumnRankCache &operator=(const ColumnRankCache &) = delete;

    // The column's ranks; nothing when the progress stopped them. While the
    // preparation is computing this very column, the progress follows it
    // there instead of computing it twice.
    std::shared_ptr<const ColumnRanks> ranks(Connection &connection, const QString &column,
                                             const LoadProgress &progress = {});
    // Whether ranks() would answer at once (held, or whole in the cache).
    bool holds(Connection &connection, const QString &column);

    // Computes, on a thread of its own at the lowest priority and on one
    // core, the ranks of these columns that the cache lacks, and leaves
    // them there. Does nothing for a store whose state cannot be told, or
    // without a cache.
    void prepare(Connection &connection, const QStringList &columns);
    // Blocks until the preparation has ended; for tests and benchmarks.
    void waitUntilPrepared();

private:
    void follow(Connection &connection);
    void stopPreparing();
    void prepareColumns(std::shared_ptr<const SqliteReader> reader, QStringList columns);
    std::shared_ptr<const ColumnRanks> fromCache(const QString &column) const;
    void keepInCache(const ColumnRanks &ranks) const;

    std::weak_ptr<SqliteDatabase> m_db;
    QString m_storePath;
    std::optional<StoreIdentity> m_identity;
    std::map<QString, std::shared_ptr<const ColumnRanks>> m_ranks;

    // The preparation: the column it is on and how far, guarded by the mutex.
    std::unique_ptr<QThread> m_preparer;
    std::atomic<bool> m_stopPreparing{false};
    std::mutex m_prepareMutex;
    std::condition_variable m_prepared;
    QString m_preparing;
    qint64 m_prepareDone = 0;
    qint64 m_prepareTotal = 0;
    // The column it finished last, for one who followed it there.
    std::shared_ptr<const ColumnRanks> m_lastPrepared;
};

// The order of a result sorted by a column: the places, in the result's own
// order, of its rows from the first shown to the last. Rows of equal value
// keep the result's order, and blanks come last either way.
std::vector<quint32> sortedOrder(const ColumnRanks &ranks, std::span<const qint64> rowIds,
                                 Qt::SortOrder order);
