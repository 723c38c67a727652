#pragma once

#include "data/EnterpriseStore.h"
#include "data/SearchIndex.h"
#include "data/Sqlite.h"

#include <QString>

#include <memory>

// The database connection: opened from an OLE DB style connection string
// whose provider, data source and password say which file to read and how.
class Connection final
{
public:
    static inline const QString jetProvider = QStringLiteral("Microsoft.Jet.OLEDB.4.0");

    void setConnectionString(const QString &connectionString);
    QString connectionString() const { return m_connectionString; }
    // Told how a file that must be read whole is loading, whenever the
    // connection opens one; the windows show it, the data layer cannot.
    void setLoadProgress(LoadProgress progress) { m_loadProgress = std::move(progress); }

    // Throws QuorvaneError when the store cannot be opened; stays closed then.
    void open();
    void close();
    bool isConnected() const { return m_db != nullptr; }

    // The open database, opening it first when it is closed.
    std::shared_ptr<SqliteDatabase> database();

    // The in-memory index of the searched columns, built in the background
    // from the open database; nothing while closed or when switched off.
    // Row sets ask it first for the search's own statements.
    SearchIndex *searchIndex() const { return m_index.get(); }
    // Whether the next open builds the index (on by default).
    void setSearchIndexEnabled(bool enabled) { m_indexEnabled = enabled; }

private:
    QString m_connectionString;
    LoadProgress m_loadProgress;
    std::shared_ptr<SqliteDatabase> m_db;
    std::unique_ptr<SearchIndex> m_index;
    bool m_indexEnabled = true;
};
