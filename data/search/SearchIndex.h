#pragma once

#include "data/search/IndexBuilder.h"
#include "data/search/IndexScan.h"
#include "data/store/StoreIdentity.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

class IndexImage;
class QThread;
class SqliteDatabase;
struct SearchCondition;

// The searched columns of 外商, answering the search's conditions (any
// conjunction of them) with exactly the rows and counts SQLite gives for the
// search's statements. On a thread of its own it maps an index file made
// earlier from the same state of the store (beside the store, then in the
// cache) and answers from it as soon as its head checks out; failing that,
// it reads the columns from the connection's own database handle and
// writes the file to the cache for the next start. Until it is ready it
// answers nothing and SQLite runs the statements.
//
// A file is never read whole before the first answer: a search checks the
// parts it reads before their first use (once each), and a file taken from
// disk is checked whole once, on a thread of its own at the lowest priority
// on one core, whose clean result is recorded in the cache
// (StoreCache::recordCheckedWhole), so that later starts skip it. A part
// found damaged drops the file (SQLite answers meanwhile): the index is
// built again and the file written again. A mapped file that another
// process cuts short is dropped by the search that meets it, and with it
// every file for as long as the index lives: the index is built again in
// memory where it may be built, and nothing is written. This is the
// index's life (its threads, its files, the image in use); IndexBuilder
// reads the store and IndexScan evaluates.
//
// A file is taken on the quick match of the store's identity, and answers
// until the store's content is known (StoreContent); from then on only a
// file made from that content answers. One made from another is dropped at
// once (SQLite answers meanwhile), the index is built in memory and the
// file written again.
class SearchIndex final
{
public:
    enum class State { Building, Ready, Failed };
    // When a mapped file is about to be read: its check whole on the
    // index's thread, or a search.
    enum class Reading { WholeCheck, Search };
    using ReadingHook = std::function<void(Reading, const QString &file)>;

    // Where the index may come from and go to. Without an identity (a store
    // in WAL mode, a file that changed while it was opened) no file is used
    // or written; without the content, none is written.
    struct Files
    {
        std::optional<StoreIdentity> identity; // the quick match's
        StoreContent content;
        QString beside; // looked at first, never written
        QString cache;  // looked at next, written after a build
        // false: a file or nothing (the command line), and only a file made
        // from the store's content, which is waited for.
        bool build = true;
    };

    SearchIndex(std::shared_ptr<SqliteDatabase> db, Files files);
    // Stops a build still running and waits for its thread.
    ~SearchIndex();
    SearchIndex(const SearchIndex &) = delete;
    SearchIndex &operator=(const SearchIndex &) = delete;

    State state() const { return m_state.load(std::memory_order_acquire); }
    // Blocks until the build has ended, ready or failed.
    State waitUntilBuilt();
    // Blocks until the file in use is known to be made from the store's
    // content (and its check whole, when one runs, has ended), or the file
    // the build writes is written and in use, or either is known not to be
    // (and, once a file was lost or found damaged, until the index is built
    // again); for tests and benchmarks.
    void waitUntilSettled();
    // For tests: called whenever a mapped file is about to be read, where
    // another process might cut it short. Set while no index lives.
    static void setReadingHook(ReadingHook hook);

    // Whether rowIds and count would answer for these conditions now.
    bool answers(std::span<const SearchCondition> conditions) const;
    // The row ids, in table order, of the rows that meet every condition:
    // those of the search's row statement; nothing when the index cannot
    // answer (and the file in use is dropped when it was cut short).
    std::optional<std::vector<qint64>> rowIds(std::span<const SearchCondition> conditions);
    // How many rows meet every condition: the search's count statement.
    std::optional<qint64> count(std::span<const SearchCondition> conditions);

    // What building or checking took, and where the index came from.
    qint64 buildMilliseconds() const { return m_buildMs; }
    qint64 rowCount() const;
    // The bytes the index takes: private memory when built here, the page
    // cache's when a file is mapped.
    size_t memoryBytes() const;
    bool isMapped() const;
    // The file in use; empty while the index is held in memory.
    QString sourceFile() const;

private:
    void run(std::shared_ptr<SqliteDatabase> db);
    void load(const std::shared_ptr<SqliteDatabase> &db);
    void rebuildWhenLost(const std::weak_ptr<SqliteDatabase> &db);
    // Puts in use the first file, beside the store or in the cache, made
    // from the store as identity tells, its head whole; false when there is
    // none.
    bool useFile(const StoreIdentity &identity, const IndexBuilder::Layout &layout);
    // Checks the file in use whole in the background unless a clean check
    // of it is recorded; records a clean one, drops a spoiled one.
    void startWholeCheck();
    // Writes an image built here to the cache for the next start and puts
    // the file, mapped, in its place; false when that cannot be done.
    bool keepInCache(std::shared_ptr<const IndexImage> &built,
                     const std::optional<StoreIdentity> &content);
    // Whether an image may answer: one built here, from the connection's
    // snapshot, always; a file only until the store's content is known, and
    // then when it was made from that content.
    bool usable(const IndexImage &image) const;
    std::shared_ptr<const IndexImage> image() const;
    // The image in use when it answers these conditions now, else nothing.
    std::shared_ptr<const IndexImage> answering(std::span<const SearchCondition> conditions) const;
    void publish(std::shared_ptr<const IndexImage> image, const QString &source);
    void announce(State state);
    void finish(State state);
    // The image the conditions were evaluated on, and the rows that met
    // them; nothing when the index cannot answer.
    std::shared_ptr<const IndexImage> match(std::span<const SearchCondition> conditions,
                                            std::optional<IndexScan::Matches> &matches);
    // Drops the image in use when its file was found cut short or damaged.
    void dropIfSpoiled(const std::shared_ptr<const IndexImage> &image);

    Files m_files;
    std::atomic<State> m_state{State::Building};
    std::atomic<bool> m_stop{false};
    std::mutex m_doneMutex;
    std::condition_variable m_done;
    bool m_settled = false;
    // Guarded by m_doneMutex: a file was lost, so no other is used or
    // written; and the index's thread is to build the index again.
    bool m_filesLost = false;
    bool m_rebuild = false;
    // The check whole of the file in use is running.
    bool m_checking = false;
    std::thread m_builder;
    std::unique_ptr<QThread> m_checker;
    qint64 m_buildMs = 0;

    // Replaced by the mapped file once it is written, or dropped when that
    // is lost or turns out to be made from another content; a search keeps
    // the one it started with.
    mutable std::mutex m_imageMutex;
    std::shared_ptr<const IndexImage> m_image;
    QString m_source;
};
