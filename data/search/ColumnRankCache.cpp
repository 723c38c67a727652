#include "data/search/ColumnRankCache.h"

#include "data/jet/Connection.h"
#include "data/search/ColumnRanks.h"
#include "data/search/RanksFile.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/Memory.h"
#include "data/store/Parallel.h"
#include "data/store/Sqlite.h"
#include "data/store/StoreCache.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <chrono>

namespace {

ColumnRankCache::ComputeHook computeHook;
ColumnRankCache::PreparationHook preparationHook;

} // namespace

void ColumnRankCache::setHooks(ComputeHook compute, PreparationHook preparation)
{
    computeHook = std::move(compute);
    preparationHook = std::move(preparation);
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

    // The preparation is at this column, on one core at the lowest
    // priority, which a busy machine starves: it gives the column up (let
    // run at the normal priority until it has) and the column is computed
    // here for the one who waits. A column it has just finished is taken.
    {
        std::unique_lock lock(m_prepareMutex);
        if (m_preparing == column) {
            m_giveUp = true;
            m_giveUp.notify_all();
            m_preparer->setPriority(QThread::NormalPriority);
            m_prepared.wait(lock, [&] { return m_preparing != column; });
            m_preparer->setPriority(QThread::IdlePriority);
        }
        if (m_lastPrepared && m_lastPrepared->column() == column)
            kept = m_lastPrepared;
    }
    if (kept)
        return kept;

    if (computeHook)
        computeHook(column);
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
    m_preparer.reset(QThread::create(&ColumnRankCache::prepareColumns, this, std::move(reader),
                                     m_content, columns));
    m_preparer->start(QThread::IdlePriority);
}

void ColumnRankCache::waitUntilPrepared()
{
    if (m_preparer)
        m_preparer->wait();
}

void ColumnRankCache::prepareColumns(std::shared_ptr<const SqliteReader> reader,
                                     StoreContent content, QStringList columns)
{
    // Ranks kept for no content would never be read.
    const std::optional<StoreIdentity> identity = content.wait(&m_stopPreparing);
    if (!identity)
        return;
    for (const QString &column : columns) {
        if (m_stopPreparing)
            break;
        // Only whether they are there: reading them is for the one who asks.
        const QStringList places = StoreCache::ranksPlaces(m_storePath, column);
        if (std::any_of(places.begin(), places.end(), [&](const QString &path) {
                return RanksFile::written(path, *identity, column);
            }))
            continue;
        {
            std::lock_guard lock(m_prepareMutex);
            m_preparing = column;
            m_giveUp = false;
        }
        if (preparationHook)
            preparationHook(column, m_giveUp);
        if (computeHook)
            computeHook(column);
        std::shared_ptr<const ColumnRanks> ranks;
        try {
            // One thread: the program's own work comes first.
            ranks = ColumnRanks::compute(
                reader->own(), EnterpriseTable::name, column,
                [this](qint64, qint64) { return !m_stopPreparing && !m_giveUp; }, 1);
            if (ranks)
                keepInCache(*ranks);
        } catch (...) {
            // A store that cannot be read here will say so to the search;
            // the preparation just ends.
        }
        giveBackMemory();
        const bool givenUp = !ranks && m_giveUp && !m_stopPreparing;
        {
            std::lock_guard lock(m_prepareMutex);
            m_preparing.clear();
            m_lastPrepared = ranks;
        }
        m_prepared.notify_all();
        // A column given up is the waiting one's; the others still wait.
        if (!ranks && !givenUp)
            break;
    }
}

void ColumnRankCache::stopPreparing()
{
    if (!m_preparer)
        return;
    m_stopPreparing = true;
    m_giveUp = true;
    m_giveUp.notify_all();
    Parallel::finish(*m_preparer);
    m_preparer.reset();
    m_lastPrepared.reset();
}

std::shared_ptr<const ColumnRanks> ColumnRankCache::fromCache(const QString &column) const
{
    if (!m_identity || m_storePath.isEmpty())
        return nullptr;
    const std::optional<StoreIdentity> identity = m_content.wait();
    if (!identity)
        return nullptr;
    // Shipped beside the store first, as the index is.
    for (const QString &path : StoreCache::ranksPlaces(m_storePath, column)) {
        if (std::shared_ptr<const ColumnRanks> ranks = RanksFile::read(path, *identity, column))
            return ranks;
    }
    return nullptr;
}

void ColumnRankCache::keepInCache(const ColumnRanks &ranks) const
{
    if (!m_identity || m_storePath.isEmpty())
        return;
    const std::optional<StoreIdentity> identity = m_content.wait();
    const QString path = StoreCache::cachedRanks(m_storePath, ranks.column());
    if (identity && !path.isEmpty() && QDir().mkpath(QFileInfo(path).path()))
        RanksFile::write(path, *identity, ranks);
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
        m_content = connection.storeContent();
    }
}
