/*
 * Opens a store for tests through a session with its search index switched on or off, and flattens
 * a search's result into strings a test can compare.
 */
#include "TestSessions.h"

#include "data/search/Query.h"
#include "data/search/SearchIndex.h"
#include "data/store/DatabaseLocation.h"

Opened::Opened(const QString &path, bool index, bool build)
{
    session.setSearchIndexEnabled(index);
    session.setSearchIndexBuilt(build);
    connection.setConnectionString(
        DatabaseLocation::connectionString(path, DatabaseLocation::password));
    connection.open();
    if (index)
        session.searchIndex()->waitUntilSettled();
}

QStringList searched(SearchSession &session, const SearchCriteria &criteria)
{
    Query rows(&session.connection());
    const std::optional<qint64> total = runSearch(session, rows, criteria);
    QStringList result;
    for (int r = 0; r < rows.recordCount(); ++r)
        result << rows.text(r, 0);
    // A search that gives no total ends the list with -1.
    result << QString::number(total.value_or(-1));
    return result;
}
