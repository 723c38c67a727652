#pragma once

#include "data/store/EnterpriseStore.h"
#include "data/store/StoreIdentity.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class ColumnRanks;
class Connection;
class SqliteDatabase;
class SqliteReader;

// The ranks of the columns of 外商 that were asked for, per connection: read
// from a file made from the same content of the store, shipped beside it or
// left in the cache by an earlier run, else computed the first time they are needed and left in the
// cache for the next; again once the connection reads another database.
// Columns may be prepared in the background, before anyone asks.
//
// The cache's files are read and written only for the store's content
// (StoreContent), which is waited for: read within a fraction of a second
// of the opening, it is known long before anyone sorts, and ranks of
// another content never come into use.
class ColumnRankCache final
{
public:
    ColumnRankCache();
    // Stops the preparation and waits for it.
    ~ColumnRankCache();
    ColumnRankCache(const ColumnRankCache &) = delete;
    ColumnRankCache &operator=(const ColumnRankCache &) = delete;

    // The column's ranks; nothing when the progress stopped them. Someone
    // waits for them: when the preparation is computing this very column, at
    // the lowest priority on one core, it gives the column up and it is
    // computed here, at the caller's priority on every core.
    std::shared_ptr<const ColumnRanks> ranks(Connection &connection, const QString &column,
                                             const LoadProgress &progress = {});
    // Whether ranks() would answer at once (held, or whole in the cache;
    // the content is waited for).
    bool holds(Connection &connection, const QString &column);

    // Computes, on a thread of its own at the lowest priority and on one
    // core, the ranks of these columns that the cache lacks, and leaves
    // them there. Does nothing for a store whose state cannot be told, or
    // without a cache.
    void prepare(Connection &connection, const QStringList &columns);
    // Blocks until the preparation has ended; for tests and benchmarks.
    void waitUntilPrepared();

    // For tests: told of every column about to be computed, on the thread
    // that computes it (so a test can see its priority); and, on the
    // preparation's thread, once it is at a column, given the flag that
    // asks it to give the column up, so that a test can hold it there
    // (giveUp.wait(false) holds it until someone waits for that column).
    // Set while no preparation runs; an empty hook removes it.
    using ComputeHook = std::function<void(const QString &column)>;
    using PreparationHook =
        std::function<void(const QString &column, const std::atomic<bool> &giveUp)>;
    static void setHooks(ComputeHook compute, PreparationHook preparation);

private:
    void follow(Connection &connection);
    void stopPreparing();
    void prepareColumns(std::shared_ptr<const SqliteReader> reader, StoreContent content,
                        QStringList columns);
    std::shared_ptr<const ColumnRanks> fromCache(const QString &column) const;
    void keepInCache(const ColumnRanks &ranks) const;

    std::weak_ptr<SqliteDatabase> m_db;
    QString m_storePath;
    std::optional<StoreIdentity> m_identity;
    StoreContent m_content;
    std::map<QString, std::shared_ptr<const ColumnRanks>> m_ranks;

    // The preparation: the column it is on, guarded by the mutex.
    std::unique_ptr<QThread> m_preparer;
    std::atomic<bool> m_stopPreparing{false};
    // Someone waits for the column being prepared.
    std::atomic<bool> m_giveUp{false};
    std::mutex m_prepareMutex;
    std::condition_variable m_prepared;
    QString m_preparing;
    // The column it finished last, for one who followed it there.
    std::shared_ptr<const ColumnRanks> m_lastPrepared;
};
