#include "data/search/SearchIndex.h"

#include "data/search/IndexBuilder.h"
#include "data/search/IndexImage.h"
#include "data/search/Search.h"
#include "data/store/Memory.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

SearchIndex::SearchIndex(std::shared_ptr<SqliteDatabase> db, Files files)
    : m_files(std::move(files))
{
    // Files hold the product's layout; another, asked for to take the
    // paths of a large store on a small one, is built and kept in memory.
    if (!IndexBuilder::productLayout())
        m_files.identity.reset();
    m_builder = std::thread([this, db = std::move(db)] { run(db); });
}

SearchIndex::~SearchIndex()
{
    m_stop = true;
    if (m_builder.joinable())
        m_builder.join();
}

SearchIndex::State SearchIndex::waitUntilBuilt()
{
    std::unique_lock lock(m_doneMutex);
    m_done.wait(lock, [this] { return state() != State::Building; });
    return state();
}

void SearchIndex::waitUntilSettled()
{
    std::unique_lock lock(m_doneMutex);
    m_done.wait(lock, [this] { return m_settled; });
}

std::shared_ptr<const IndexImage> SearchIndex::image() const
{
    std::lock_guard lock(m_imageMutex);
    return m_image;
}

void SearchIndex::publish(std::shared_ptr<const IndexImage> image, const QString &source)
{
    std::lock_guard lock(m_imageMutex);
    m_image = std::move(image);
    m_source = source;
}

void SearchIndex::finish(State state)
{
    {
        std::lock_guard lock(m_doneMutex);
        if (m_state.load() == State::Building)
            m_state.store(state, std::memory_order_release);
        m_settled = true;
    }
    m_done.notify_all();
}

void SearchIndex::run(const std::shared_ptr<SqliteDatabase> &db)
{
    QElapsedTimer timer;
    timer.start();
    const IndexBuilder::Layout layout = IndexBuilder::layout();
    // A file made from this very state of the store, and whole: mapped,
    // it is searched in place and shares the page cache.
    if (m_files.identity) {
        for (const QString &path : {m_files.beside, m_files.cache}) {
            if (path.isEmpty() || m_stop)
                continue;
            try {
                std::shared_ptr<const IndexImage> mapped =
                    IndexImage::map(path, *m_files.identity, layout);
                // Checked whole here when the index lives long; for a single
                // answer, only what the search reads, before it reads it.
                if (mapped && (!m_files.build || mapped->verify())) {
                    publish(std::move(mapped), path);
                    m_buildMs = timer.elapsed();
                    finish(State::Ready);
                    return;
                }
            } catch (...) {
                // Anything amiss with a file: it is not used.
            }
        }
    }
    if (!m_files.build || m_stop) {
        finish(State::Failed);
        return;
    }

    std::shared_ptr<const IndexImage> built;
    // Whatever goes wrong (damage met halfway, no memory), the search
    // carries on through SQLite, and says nothing new.
    try {
        built = IndexBuilder::build(db, m_files.identity, &m_stop);
    } catch (...) {
    }
    giveBackMemory();
    m_buildMs = timer.elapsed();
    if (!built) {
        finish(State::Failed);
        return;
    }
    publish(built, QString());
    {
        std::lock_guard lock(m_doneMutex);
        m_state.store(State::Ready, std::memory_order_release);
    }
    m_done.notify_all();

    // For the next start: the file in the cache, then in use in place of
    // the private copy. A cache that cannot be written leaves it at that.
    if (m_files.identity && !m_files.cache.isEmpty() && !m_stop) {
        try {
            if (QDir().mkpath(QFileInfo(m_files.cache).path()) && built->write(m_files.cache)) {
                if (std::shared_ptr<const IndexImage> mapped =
                        IndexImage::map(m_files.cache, *m_files.identity, layout)) {
                    publish(std::move(mapped), m_files.cache);
                    built.reset();
                    giveBackMemory();
                }
            }
        } catch (...) {
        }
    }
    finish(State::Ready);
}

qint64 SearchIndex::rowCount() const
{
    const std::shared_ptr<const IndexImage> current = image();
    return current ? qint64(current->rowCount()) : 0;
}

size_t SearchIndex::memoryBytes() const
{
    const std::shared_ptr<const IndexImage> current = image();
    return current ? current->bytes() : 0;
}

bool SearchIndex::isMapped() const
{
    const std::shared_ptr<const IndexImage> current = image();
    return current && current->isMapped();
}

QString SearchIndex::sourceFile() const
{
    std::lock_guard lock(m_imageMutex);
    return m_source;
}

bool SearchIndex::answers(std::span<const SearchCondition> conditions) const
{
    return state() == State::Ready && IndexScan::evaluable(conditions);
}

std::shared_ptr<const IndexImage>
SearchIndex::match(std::span<const SearchCondition> conditions,
                   std::optional<IndexScan::Matches> &matches) const
{
    std::shared_ptr<const IndexImage> current = image();
    if (!current || !answers(conditions))
        return nullptr;
    matches = IndexScan::match(*current, conditions);
    return matches ? current : nullptr;
}

std::optional<std::vector<qint64>>
SearchIndex::rowIds(std::span<const SearchCondition> conditions) const
{
    std::optional<IndexScan::Matches> matches;
    const std::shared_ptr<const IndexImage> current = match(conditions, matches);
    if (!current)
        return std::nullopt;
    return IndexScan::rowIds(*current, *matches);
}

std::optional<qint64> SearchIndex::count(std::span<const SearchCondition> conditions) const
{
    std::optional<IndexScan::Matches> matches;
    if (!match(conditions, matches))
        return std::nullopt;
    return matches->total;
}
