#pragma once

#include <QObject>

#include <memory>

class ColumnRankCache;
class Connection;
class FilterColumns;
class SearchIndex;

// What the search keeps for one connection: the index of the searched
// columns and the columns' ranks, made when the connection opens a store and
// dropped when it closes it. The window, the command line and the benchmarks
// search through a session; the row sets read through the connection.
//
// The session must not outlive its connection.
class SearchSession final : public QObject
{
    Q_OBJECT

public:
    explicit SearchSession(Connection &connection, QObject *parent = nullptr);
    ~SearchSession() override;

    Connection &connection() const { return m_connection; }

    // The in-memory index of the searched columns, built in the background
    // from the open store; nothing while the store is closed or when the
    // index is switched off. Searches ask it first.
    SearchIndex *searchIndex() const { return m_index.get(); }
    // Whether the next open makes the index ready (on by default), and
    // whether it may read the whole store for it when no index file made
    // from this state of the store is at hand (on by default; a program
    // that answers once and exits has no use for building one).
    void setSearchIndexEnabled(bool enabled) { m_indexEnabled = enabled; }
    void setSearchIndexBuilt(bool built) { m_indexBuilt = built; }

    // The ranks of the columns, for sorting and counting the results.
    ColumnRankCache &ranks() const { return *m_ranks; }
    // The columns the filters read, held in memory for the open store.
    FilterColumns &filterColumns() const { return *m_filterColumns; }

private:
    void storeOpened();
    void storeClosing();

    Connection &m_connection;
    std::unique_ptr<SearchIndex> m_index;
    std::unique_ptr<ColumnRankCache> m_ranks;
    std::unique_ptr<FilterColumns> m_filterColumns;
    bool m_indexEnabled = true;
    bool m_indexBuilt = true;
};
