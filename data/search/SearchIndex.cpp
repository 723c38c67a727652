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

void SearchIndex::announce(State state)
{
    {
        std::lock_guard lock(m_doneMutex);
        m_state.store(state, std::memory_order_release);
    }
    m_done.notify_all();
}

void SearchIndex::finish(State state)
{
    {
        std::lock_guard lock(m_doneMutex);
        m_state.store(state, std::memory_order_release);
        m_settled = true;
    }
    m_done.notify_all();
}

bool SearchIndex::usable(const IndexImage &image) const
{
    if (!image.isMapped() || !m_files.content.isKnown())
        return true;
    const std::optional<StoreIdentity> content = m_files.content.wait();
    return content && content->admits(image.madeFrom());
}

bool SearchIndex::useFile(const StoreIdentity &identity)
{
    const size_t columns = searchCriteriaTable().size();
    for (const QString &path : {m_files.beside, m_files.cache}) {
        if (path.isEmpty() || m_stop)
            continue;
        try {
            std::shared_ptr<const IndexImage> mapped = IndexImage::map(path, identity, columns);
            // Checked whole here when the index lives long; for a single
            // answer, only what the search reads, before it reads it.
            if (mapped && (!m_files.build || mapped->verify())) {
                publish(std::move(mapped), path);
                return true;
            }
        } catch (...) {
            // Anything amiss with a file: it is not used.
        }
    }
    return false;
}

void SearchIndex::run(const std::shared_ptr<SqliteDatabase> &db)
{
    QElapsedTimer timer;
    timer.start();
    // A file made from this very state of the store, and whole: mapped, it
    // is searched in place and shares the page cache. The program takes it
    // on the quick match and answers from it until the content is known; a
    // single answer waits for the content and takes only a file made from it.
    std::optional<StoreIdentity> wanted = m_files.identity;
    if (wanted && !m_files.build)
        wanted = m_files.content.wait(&m_stop);
    if (wanted && useFile(*wanted)) {
        m_buildMs = timer.elapsed();
        if (!m_files.build) {
            finish(State::Ready);
            return;
        }
        announce(State::Ready);
        const std::optional<StoreIdentity> content = m_files.content.wait(&m_stop);
        if (const std::shared_ptr<const IndexImage> current = image(); m_stop || usable(*current)) {
            finish(State::Ready);
            return;
        }
        // Made from another content, or from one that cannot be told: out of
        // use at once, SQLite answering until a file made from this content
        // or the index built here takes its place.
        announce(State::Building);
        publish(nullptr, QString());
        if (content && useFile(*content)) {
            m_buildMs = timer.elapsed();
            finish(State::Ready);
            return;
        }
    }
    if (!m_files.build || m_stop) {
        finish(State::Failed);
        return;
    }

    // The file written records the content, read long before a build ends.
    const std::optional<StoreIdentity> content =
        m_files.identity ? m_files.content.wait(&m_stop) : std::nullopt;
    std::shared_ptr<const IndexImage> built;
    // Whatever goes wrong (damage met halfway, no memory), the search
    // carries on through SQLite, and says nothing new.
    try {
        built = IndexBuilder::build(db, content ? content : m_files.identity, &m_stop);
    } catch (...) {
    }
    giveBackMemory();
    m_buildMs = timer.elapsed();
    if (!built) {
        finish(State::Failed);
        return;
    }
    publish(built, QString());
    announce(State::Ready);

    // For the next start: the file in the cache, then in use in place of
    // the private copy. A cache that cannot be written leaves it at that.
    if (content && !m_files.cache.isEmpty() && !m_stop) {
        try {
            if (QDir().mkpath(QFileInfo(m_files.cache).path()) && built->write(m_files.cache)) {
                if (std::shared_ptr<const IndexImage> mapped =
                        IndexImage::map(m_files.cache, *content, searchCriteriaTable().size())) {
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

std::shared_ptr<const IndexImage>
SearchIndex::answering(std::span<const SearchCondition> conditions) const
{
    if (state() != State::Ready || !IndexScan::evaluable(conditions))
        return nullptr;
    std::shared_ptr<const IndexImage> current = image();
    return current && usable(*current) ? current : nullptr;
}

bool SearchIndex::answers(std::span<const SearchCondition> conditions) const
{
    return answering(conditions) != nullptr;
}

std::shared_ptr<const IndexImage>
SearchIndex::match(std::span<const SearchCondition> conditions,
                   std::optional<IndexScan::Matches> &matches) const
{
    std::shared_ptr<const IndexImage> current = answering(conditions);
    if (!current)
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
