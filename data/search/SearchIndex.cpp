#include "data/search/SearchIndex.h"

#include "data/search/IndexBuilder.h"
#include "data/search/IndexImage.h"
#include "data/search/Search.h"
#include "data/store/Memory.h"
#include "data/store/Parallel.h"
#include "data/store/StoreCache.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

namespace {

SearchIndex::ReadingHook readingHook;

// Tells the test's hook that a mapped file is about to be read.
void aboutToRead(SearchIndex::Reading reading, const QString &file)
{
    if (readingHook)
        readingHook(reading, file);
}

// What the record of a clean check of an index file names: the file's size
// and its head's checksum, which vouches for every part's, and so for what
// the whole file holds, wherever it lies.
StoreIdentity checkedState(const IndexImage &image)
{
    StoreIdentity state;
    state.size = image.bytes();
    state.content = image.headChecksum() == 0 ? 1 : image.headChecksum();
    return state;
}

} // namespace

SearchIndex::SearchIndex(std::shared_ptr<SqliteDatabase> db, Files files)
    : m_files(std::move(files))
{
    // Files hold the product's layout; another, asked for to take the
    // paths of a large store on a small one, is built and kept in memory.
    if (!IndexBuilder::productLayout())
        m_files.identity.reset();
    m_builder = std::thread([this, db = std::move(db)]() mutable { run(std::move(db)); });
}

SearchIndex::~SearchIndex()
{
    {
        std::lock_guard lock(m_doneMutex);
        m_stop = true;
    }
    m_done.notify_all();
    if (m_builder.joinable())
        m_builder.join();
    if (m_checker)
        Parallel::finish(*m_checker);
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
    m_done.wait(lock, [this] { return m_settled && !m_checking; });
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

void SearchIndex::setReadingHook(ReadingHook hook)
{
    readingHook = std::move(hook);
}

void SearchIndex::finish(State state)
{
    {
        std::lock_guard lock(m_doneMutex);
        // A file lost meanwhile: the build that follows settles the index.
        if (m_rebuild)
            return;
        if (m_state.load() == State::Building)
            m_state.store(state, std::memory_order_release);
        m_settled = true;
    }
    m_done.notify_all();
}

void SearchIndex::run(std::shared_ptr<SqliteDatabase> db)
{
    load(db);
    if (!m_files.build)
        return;
    // The connection keeps the store's handle; the index does not, while it
    // waits.
    const std::weak_ptr<SqliteDatabase> store = db;
    db.reset();
    rebuildWhenLost(store);
}

void SearchIndex::announce(State state)
{
    {
        std::lock_guard lock(m_doneMutex);
        m_state.store(state, std::memory_order_release);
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

bool SearchIndex::useFile(const StoreIdentity &identity, const IndexBuilder::Layout &layout)
{
    for (const QString &path : {m_files.beside, m_files.cache}) {
        if (path.isEmpty() || m_stop)
            continue;
        try {
            // In use once its head checks out: a search checks what it
            // reads before its first use, and the program checks the rest
            // in the background (startWholeCheck).
            if (std::shared_ptr<const IndexImage> mapped =
                    IndexImage::map(path, identity, layout)) {
                publish(std::move(mapped), path);
                return true;
            }
        } catch (...) {
            // Anything amiss with a file: it is not used.
        }
    }
    return false;
}

void SearchIndex::startWholeCheck()
{
    std::shared_ptr<const IndexImage> current;
    QString path;
    {
        std::lock_guard lock(m_imageMutex);
        current = m_image;
        path = m_source;
    }
    // Once per file: a clean check is recorded, and the next start skips it.
    if (!current || !current->isMapped() || m_stop ||
        StoreCache::checkedWhole(path, checkedState(*current)))
        return;
    {
        std::lock_guard lock(m_doneMutex);
        m_checking = true;
    }
    m_checker.reset(QThread::create([this, current, path]() mutable {
        aboutToRead(Reading::WholeCheck, path);
        // One core: the program's own work comes first.
        if (current->verify(1, &m_stop))
            StoreCache::recordCheckedWhole(path, checkedState(*current));
        else if (!m_stop)
            dropIfSpoiled(current);
        // A file dropped is unmapped with its last holder, not when the
        // thread's object goes.
        current.reset();
        {
            std::lock_guard lock(m_doneMutex);
            m_checking = false;
        }
        m_done.notify_all();
    }));
    m_checker->start(QThread::IdlePriority);
}

bool SearchIndex::keepInCache(std::shared_ptr<const IndexImage> &built,
                              const std::optional<StoreIdentity> &content)
{
    if (!content || m_files.cache.isEmpty() || m_stop)
        return false;
    try {
        if (QDir().mkpath(QFileInfo(m_files.cache).path()) &&
            built->write(m_files.cache, nullptr, &m_stop)) {
            if (std::shared_ptr<const IndexImage> mapped =
                    IndexImage::map(m_files.cache, *content, IndexBuilder::layout())) {
                publish(std::move(mapped), m_files.cache);
                built.reset();
                giveBackMemory();
                return true;
            }
        }
    } catch (...) {
    }
    return false;
}

void SearchIndex::load(const std::shared_ptr<SqliteDatabase> &db)
{
    QElapsedTimer timer;
    timer.start();
    const IndexBuilder::Layout layout = IndexBuilder::layout();
    // A file made from this very state of the store, and whole: mapped, it
    // is searched in place and shares the page cache. The program takes it
    // on the quick match and answers from it until the content is known; a
    // single answer waits for the content and takes only a file made from it.
    std::optional<StoreIdentity> wanted = m_files.identity;
    if (wanted && !m_files.build)
        wanted = m_files.content.wait(&m_stop);
    if (wanted && useFile(*wanted, layout)) {
        m_buildMs = timer.elapsed();
        if (!m_files.build) {
            finish(State::Ready);
            return;
        }
        announce(State::Ready);
        const std::optional<StoreIdentity> content = m_files.content.wait(&m_stop);
        // Dropped meanwhile, cut short or damaged: the index is built again.
        const std::shared_ptr<const IndexImage> current = image();
        if (m_stop || !current || usable(*current)) {
            startWholeCheck();
            finish(State::Ready);
            return;
        }
        // Made from another content, or from one that cannot be told: out of
        // use at once, SQLite answering until a file made from this content
        // or the index built here takes its place.
        announce(State::Building);
        publish(nullptr, QString());
        if (content && useFile(*content, layout)) {
            m_buildMs = timer.elapsed();
            startWholeCheck();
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
    // the private copy. A cache that cannot be written leaves it at that;
    // so does a file lost, another process being at work on the files.
    bool filesLost = false;
    {
        std::lock_guard lock(m_doneMutex);
        filesLost = m_filesLost;
    }
    if (!filesLost)
        keepInCache(built, content);
    finish(State::Ready);
}

void SearchIndex::rebuildWhenLost(const std::weak_ptr<SqliteDatabase> &store)
{
    for (;;) {
        bool filesLost = false;
        {
            std::unique_lock lock(m_doneMutex);
            m_done.wait(lock, [this] { return m_stop || m_rebuild; });
            if (m_stop)
                return;
            m_rebuild = false;
            filesLost = m_filesLost;
        }
        // Built as when no file is at hand; a file found damaged is written
        // again, while after a file cut short (another process at work on
        // the files) the index is kept in memory.
        const std::optional<StoreIdentity> content =
            m_files.identity ? m_files.content.wait(&m_stop) : std::nullopt;
        std::shared_ptr<const IndexImage> built;
        if (const std::shared_ptr<SqliteDatabase> db = store.lock()) {
            try {
                built = IndexBuilder::build(db, content ? content : m_files.identity, &m_stop);
            } catch (...) {
            }
        }
        giveBackMemory();
        if (!built) {
            finish(State::Failed);
            return;
        }
        publish(built, QString());
        if (!filesLost)
            keepInCache(built, content);
        finish(State::Ready);
    }
}

void SearchIndex::dropIfSpoiled(const std::shared_ptr<const IndexImage> &image)
{
    if (!image->lost() && !image->damaged())
        return;
    {
        std::lock_guard lock(m_imageMutex);
        // Another search met the loss first.
        if (m_image != image)
            return;
        m_image.reset();
        m_source.clear();
    }
    {
        std::lock_guard lock(m_doneMutex);
        m_filesLost = m_filesLost || image->lost();
        m_rebuild = m_files.build;
        m_settled = !m_files.build;
        m_state.store(m_files.build ? State::Building : State::Failed, std::memory_order_release);
    }
    m_done.notify_all();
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

std::shared_ptr<const IndexImage> SearchIndex::match(std::span<const SearchCondition> conditions,
                                                     std::optional<IndexScan::Matches> &matches)
{
    std::shared_ptr<const IndexImage> current = answering(conditions);
    if (!current)
        return nullptr;
    if (current->isMapped())
        aboutToRead(Reading::Search, sourceFile());
    matches = IndexScan::match(*current, conditions);
    if (!matches) {
        dropIfSpoiled(current);
        return nullptr;
    }
    return current;
}

std::optional<std::vector<qint64>> SearchIndex::rowIds(std::span<const SearchCondition> conditions)
{
    std::optional<IndexScan::Matches> matches;
    const std::shared_ptr<const IndexImage> current = match(conditions, matches);
    if (!current)
        return std::nullopt;
    std::optional<std::vector<qint64>> ids = IndexScan::rowIds(*current, *matches);
    if (!ids)
        dropIfSpoiled(current);
    return ids;
}

std::optional<qint64> SearchIndex::count(std::span<const SearchCondition> conditions)
{
    std::optional<IndexScan::Matches> matches;
    if (!match(conditions, matches))
        return std::nullopt;
    return matches->total;
}
