/*
 * Opens the store through the connection and blocks until its integrity check and any search index
 * build are finished.
 */
#include "OpenedStore.h"

#include "data/jet/Connection.h"
#include "data/search/SearchIndex.h"
#include "data/search/SearchSession.h"
#include "data/store/DatabaseLocation.h"

void openSearchedStore(Connection &connection, SearchSession &session, const QString &path)
{
    connection.setConnectionString(
        DatabaseLocation::connectionString(path, DatabaseLocation::password));
    connection.open();
    connection.waitForIntegrityCheck();
    // Skipped when the session has no index.
    if (session.searchIndex())
        session.searchIndex()->waitUntilBuilt();
}
