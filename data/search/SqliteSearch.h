#pragma once

#include "data/search/Search.h"
#include "data/store/StoreIdentity.h"

#include <QObject>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class SearchSession;
class Query;
class SqliteDatabase;

// A search the index does not answer, with SQLite's part of it – the row ids
// of the row statement and the total of the count statement – run on a
// thread of its own, so that the window stays responsive while SQLite scans
// the store and the user can stop it halfway. It opens the row set exactly
// as runSearch would have: the same rows in the same order, the same total,
// the same errors in the same words.
//
// On a store on disk the thread reads on a connection of its own that sees
// the connection's state; the interface thread keeps reading the result on
// show meanwhile. A store in memory (a Jet file) shares its one handle.
class SqliteSearch final : public QObject
{
    Q_OBJECT

public:
    // Starts at once, when any criterion is present; opens the connection
    // first when it is closed.
    SqliteSearch(SearchSession &session, const SearchCriteria &criteria, QObject *parent = nullptr);
    // Stops the search if it still runs, and waits for its thread.
    ~SqliteSearch() override;

    bool isFinished() const { return m_finished.load(std::memory_order_acquire); }
    // From any thread, returning at once: SQLite stops within a few thousand
    // of its steps, and the search then opens nothing.
    void cancel() noexcept;
    bool isCancelled() const { return m_cancelled.load(); }

    // On the thread that started it, waiting for it first: opens rows on
    // what was found and returns the total, as runSearch does, throwing
    // QuorvaneError where it would. Nothing, and rows untouched, when no
    // criterion is present or the search was cancelled. When SQLite's row
    // ids cannot stand for the rows (a table that has no free name for the
    // row id, a view, a store file replaced since the connection opened),
    // rows are read here, through runSearch.
    std::optional<qint64> open(Query &rows);

    // For tests: runs on the search's thread before SQLite is asked
    // anything, given the flag cancel() raises, so that a test can hold a
    // search there (cancelled.wait(false) holds it until it is cancelled)
    // and look at the window waiting for it. Set on the thread that starts
    // searches; an empty hook removes it.
    using StartHook = std::function<void(const std::atomic<bool> &cancelled)>;
    static void setStartHook(StartHook hook);

Q_SIGNALS:
    // Through the event loop of this object's thread, once the search is
    // over: found, failed or stopped.
    void finished();

private:
    void run();
    void finish();

    SearchSession &m_session;
    SearchCriteria m_criteria;
    std::optional<SearchStatements> m_statements;
    std::shared_ptr<SqliteDatabase> m_db;
    std::optional<StoreIdentity> m_identity;
    StartHook m_startHook;

    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_finished{false};
    std::thread m_thread;

    // Written by the search's thread, read once it has ended.
    std::optional<std::vector<qint64>> m_rowIds;
    qint64 m_total = 0;
    std::exception_ptr m_error;      // opening or the row statement failed
    std::exception_ptr m_countError; // the count statement failed
};
