#pragma once

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

class SqliteDatabase;
struct SearchCondition;

// The searched columns of 外商 held in memory, answering the search's
// conditions (any conjunction of them) with exactly the rows and counts
// SQLite gives for the search's statements. It is read from the
// connection's own database handle on a thread of its own; until it is
// complete it answers nothing and SQLite runs the statements.
class SearchIndex final
{
public:
    enum class State { Building, Ready, Failed };

    explicit SearchIndex(std::shared_ptr<SqliteDatabase> db);
    // Stops a build still running and waits for its thread.
    ~SearchIndex();
    SearchIndex(const SearchIndex &) = delete;
    SearchIndex &operator=(const SearchIndex &) = delete;

    State state() const { return m_state.load(std::memory_order_acquire); }
    // Blocks until the build has ended, ready or failed.
    State waitUntilBuilt();

    // Whether rowIds and count would answer for these conditions now.
    bool answers(std::span<const SearchCondition> conditions) const;
    // The row ids, in table order, of the rows that meet every condition:
    // those of the search's row statement; nothing when the index cannot
    // answer.
    std::optional<std::vector<qint64>> rowIds(std::span<const SearchCondition> conditions) const;
    // How many rows meet every condition: the search's count statement.
    std::optional<qint64> count(std::span<const SearchCondition> conditions) const;

    // What building took, and the memory the index holds.
    qint64 buildMilliseconds() const { return m_buildMs; }
    qint64 rowCount() const { return qint64(m_rowIds.size()); }
    size_t memoryBytes() const;

    // Threads a search is split over; 0, the default, is one per core.
    static void setThreadCount(int threads);
    // Rows per block (rounded up to 64) and the most distinct values a column
    // is kept as codes for, for indexes built from now on; 0 restores the
    // default. Small values let a small store take the paths of a large one.
    static void setLayout(size_t blockRows, size_t maxDistinct);

    struct Column;

private:
    void build(const std::shared_ptr<SqliteDatabase> &db);
    void load(const std::shared_ptr<SqliteDatabase> &db);
    // The matching rows as one bitmap per block; false when evaluation
    // could not finish (out of memory).
    bool evaluate(std::span<const SearchCondition> conditions,
                  std::vector<std::vector<quint64>> &bits, std::vector<qint64> &counts) const;

    std::shared_ptr<SqliteDatabase> m_db;
    std::atomic<State> m_state{State::Building};
    std::atomic<bool> m_stop{false};
    std::mutex m_doneMutex;
    std::condition_variable m_done;
    std::thread m_builder;
    qint64 m_buildMs = 0;

    // Written by the build alone, read only once the state is Ready.
    std::vector<qint64> m_rowIds;
    std::vector<std::unique_ptr<Column>> m_columns;
};
