/*
 * Keeps one connection's search index and filter columns in step with its open store. Both are
 * dropped when a store opens or closes, and on open a SearchIndex is started from the connection's
 * database handle, store identity and content, and the two index file paths. Direct connections
 * run these slots as the signals are emitted, so the old index is gone before the connection moves
 * on.
 */
#include "data/search/SearchSession.h"

#include "data/jet/Connection.h"
#include "data/search/ColumnRankCache.h"
#include "data/search/FilterColumns.h"
#include "data/search/SearchIndex.h"
#include "data/store/QuorvaneError.h"
#include "data/store/StoreCache.h"

SearchSession::SearchSession(Connection &connection, QObject *parent)
    : QObject(parent), m_connection(connection), m_ranks(std::make_unique<ColumnRankCache>()),
      m_filterColumns(std::make_unique<FilterColumns>())
{
    connect(&m_connection, &Connection::opened, this, &SearchSession::storeOpened,
            Qt::DirectConnection);
    connect(&m_connection, &Connection::aboutToClose, this, &SearchSession::storeClosing,
            Qt::DirectConnection);
    // A store already open when the session is made gets its index now, since no opened signal
    // will come for it.
    if (m_connection.isConnected())
        storeOpened();
}

SearchSession::~SearchSession() = default;

void SearchSession::storeOpened()
{
    // Destroying the old index stops its build and joins its thread before a new one starts.
    m_index.reset();
    m_filterColumns->clear();
    if (!m_indexEnabled)
        return;
    // Read from the connection's own handle, so it holds what the
    // statements see: the connection's snapshot.
    const QString path = m_connection.storePath();
    SearchIndex::Files files;
    files.identity = m_connection.storeIdentity();
    files.content = m_connection.storeContent();
    files.beside = StoreCache::indexBeside(path);
    files.cache = StoreCache::cachedIndex(path);
    // With build false, the index only maps a file made from the store's content and never reads
    // the whole store.
    files.build = m_indexBuilt;
    try {
        m_index = std::make_unique<SearchIndex>(m_connection.database(), std::move(files));
    } catch (const QuorvaneError &) {
        // Found damaged already: every search says so, none needs an index.
    }
}

void SearchSession::storeClosing()
{
    // Stops and joins the index's threads while the connection's database is still open.
    m_index.reset();
    m_filterColumns->clear();
}
