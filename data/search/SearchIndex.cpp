#include "data/search/SearchIndex.h"

#include "data/search/IndexImage.h"
#include "data/search/Search.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/JetFunctions.h"
#include "data/store/Memory.h"
#include "data/store/RowStatement.h"
#include "data/store/Sqlite.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <barrier>
#include <bit>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace {

// Rows per block: the unit a search hands to a thread. Each block keeps its
// text in one buffer, so a scan never crosses rows of two blocks.
constexpr size_t defaultBlockRows = 32768;
// A column with more distinct values than codes fit is kept as text.
constexpr size_t defaultMaxDistinct = 65535;
std::atomic<size_t> layoutBlockRows{defaultBlockRows};
std::atomic<size_t> layoutMaxDistinct{defaultMaxDistinct};
// Below one candidate in this many rows, a condition is checked row by row
// instead of scanning the whole block.
constexpr qint64 candidateScanRatio = 16;
std::atomic<int> configuredThreads{0};

struct StringHash
{
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

bool testBit(std::span<const quint64> bits, size_t i)
{
    return (bits[i / 64] >> (i % 64)) & 1;
}

void setBit(std::vector<quint64> &bits, size_t i)
{
    bits[i / 64] |= quint64(1) << (i % 64);
}

void clearBit(std::vector<quint64> &bits, size_t i)
{
    bits[i / 64] &= ~(quint64(1) << (i % 64));
}

qint64 popcount(const std::vector<quint64> &bits)
{
    qint64 n = 0;
    for (const quint64 w : bits)
        n += std::popcount(w);
    return n;
}

// One column being read: while it has few distinct values, each row holds
// the code of its value (0 for NULL); past that, its mapped text in blocks.
class ColumnBuilder final
{
public:
    ColumnBuilder(size_t blockRows, size_t maxDistinct, bool lowered)
        : m_blockRows(blockRows), m_maxDistinct(maxDistinct)
    {
        m_data.lowered = lowered;
        // LCase's lower-casing is matched by scanning text, never through
        // a dictionary of values.
        m_data.dictionary = !lowered;
    }

    void append(size_t row, const char *data, size_t size, bool isNull)
    {
        if (m_data.dictionary) {
            if (isNull) {
                m_data.codes.push_back(0);
                return;
            }
            const std::string_view value(data, size);
            const auto it = m_lookup.find(value);
            if (it != m_lookup.end()) {
                m_data.codes.push_back(it->second);
                return;
            }
            if (m_data.values.size() < m_maxDistinct) {
                m_data.values.emplace_back(value);
                m_lookup.emplace(std::string(value), quint16(m_data.values.size()));
                m_data.codes.push_back(quint16(m_data.values.size()));
                return;
            }
            toText();
        }
        appendText(row, data, size, isNull);
    }

    IndexImage::ColumnData finish()
    {
        m_lookup = {};
        m_data.codes.shrink_to_fit();
        m_data.values.shrink_to_fit();
        if (!m_data.blocks.empty())
            shrink(m_data.blocks.back());
        return std::move(m_data);
    }

private:
    using Block = IndexImage::TextBlockData;

    static void shrink(Block &block)
    {
        block.bytes.shrink_to_fit();
        block.offsets.shrink_to_fit();
        block.exceptionRows.shrink_to_fit();
        block.exceptionBytes.shrink_to_fit();
        block.exceptionOffsets.shrink_to_fit();
    }

    void appendText(size_t row, const char *data, size_t size, bool isNull)
    {
        if (row % m_blockRows == 0) {
            if (!m_data.blocks.empty())
                shrink(m_data.blocks.back());
            Block block;
            block.offsets = {0};
            block.exceptionOffsets = {0};
            block.nulls.assign((m_blockRows + 63) / 64, 0);
            block.exceptionBits.assign((m_blockRows + 63) / 64, 0);
            m_data.blocks.push_back(std::move(block));
        }
        Block &block = m_data.blocks.back();
        const size_t local = row % m_blockRows;
        if (isNull) {
            setBit(block.nulls, local);
        } else {
            const std::string_view value(data, size);
            if (m_data.lowered)
                JetText::lowerCase(value, m_scratch);
            else
                JetText::caseFold(value, m_scratch);
            block.bytes += m_scratch;
            if (!m_data.lowered && m_scratch != value) {
                setBit(block.exceptionBits, local);
                block.exceptionRows.push_back(quint32(local));
                block.exceptionBytes += value;
                block.exceptionOffsets.push_back(quint32(block.exceptionBytes.size()));
            }
        }
        if (block.bytes.size() > std::numeric_limits<quint32>::max() ||
            block.exceptionBytes.size() > std::numeric_limits<quint32>::max())
            throw std::bad_alloc();
        block.offsets.push_back(quint32(block.bytes.size()));
    }

    // Too many distinct values: the rows read so far become text.
    void toText()
    {
        m_data.dictionary = false;
        m_lookup = {};
        const std::vector<quint16> held = std::move(m_data.codes);
        const std::vector<std::string> values = std::move(m_data.values);
        m_data.codes = {};
        m_data.values = {};
        for (size_t row = 0; row < held.size(); ++row) {
            const quint16 code = held[row];
            const std::string &value = code ? values[code - 1] : m_scratch;
            appendText(row, value.data(), code ? value.size() : 0, code == 0);
        }
    }

    size_t m_blockRows;
    size_t m_maxDistinct;
    IndexImage::ColumnData m_data;
    std::unordered_map<std::string, quint16, StringHash, std::equal_to<>> m_lookup;
    std::string m_scratch;
};

} // namespace

namespace {

// Where needle next occurs in [pos, size) of base. Results come thick
// (a search may hit nearly every row), so there is no set-up per call, as
// memmem has: memchr finds the needle's last byte, which in UTF-8 Chinese
// text is a continuation byte, far rarer than a lead byte, then the rest
// is compared.
const char *findNext(const char *base, size_t pos, size_t size, std::string_view needle)
{
    const size_t last = needle.size() - 1;
    const char tail = needle[last];
    while (pos + needle.size() <= size) {
        const void *hit = std::memchr(base + pos + last, tail, size - pos - last);
        if (!hit)
            return nullptr;
        const char *start = static_cast<const char *>(hit) - last;
        if (start[0] == needle[0] && std::memcmp(start, needle.data(), last) == 0)
            return start;
        pos = size_t(start - base) + 1;
    }
    return nullptr;
}

// Calls found(i) for each value i of the texts laid end to end in bytes
// (value i spans offsets[i]..offsets[i+1]) that contains needle.
template<typename Found>
void scan(std::string_view bytes, std::span<const quint32> offsets, std::string_view needle,
          Found &&found)
{
    const char *base = bytes.data();
    const size_t size = bytes.size();
    size_t pos = 0;
    auto from = offsets.begin();
    while (const char *hit = findNext(base, pos, size, needle)) {
        const size_t at = size_t(hit - base);
        // Mostly the hit lies in one of the next few values.
        int steps = 0;
        while (steps < 8 && from + 1 != offsets.end() && from[1] <= at) {
            ++from;
            ++steps;
        }
        if (steps == 8)
            from = std::upper_bound(from, offsets.end(), quint32(at)) - 1;
        const size_t value = size_t(from - offsets.begin());
        const size_t end = offsets[value + 1];
        if (at + needle.size() <= end) {
            found(value);
            pos = end;
        } else {
            pos = at + 1;
        }
    }
}

// A condition made ready for matching: the pattern, or the lowered needle,
// and for a dictionary column the answer for each value.
struct Matcher
{
    const ColumnView *column;
    size_t blockRows;
    std::optional<JetText::LikePattern> pattern;
    std::string needle; // InStr: LCase of the literal
    std::vector<quint8> valueMatches;
    // The text a whole block is scanned for, when the condition is exactly
    // "contains it".
    std::optional<std::string_view> scanFor() const
    {
        if (pattern)
            return pattern->containedText();
        return needle.empty() ? std::nullopt : std::optional<std::string_view>(needle);
    }

    bool matchesRow(const TextBlockView &block, size_t row) const
    {
        if (testBit(block.nulls, row))
            return false;
        const std::string_view text = block.text(row);
        if (!pattern)
            return JetText::instrFound(text, needle);
        if (!pattern->needsFolding()) {
            if (const auto own = block.original(row))
                return pattern->matchesMapped(*own);
        }
        return pattern->matchesMapped(text);
    }

    // Clears the bits of the rows of the block that do not match.
    void filter(size_t block, size_t rows, std::vector<quint64> &bits) const
    {
        if (column->dictionary) {
            const quint16 *codes = column->codes.data() + block * blockRows;
            for (size_t r = 0; r < rows; ++r) {
                if (!valueMatches[codes[r]])
                    clearBit(bits, r);
            }
            return;
        }
        const TextBlockView &text = column->blocks[block];
        const qint64 candidates = popcount(bits);
        if (candidates == 0)
            return;
        const std::optional<std::string_view> needle = scanFor();
        if (!needle || candidates * candidateScanRatio < qint64(rows)) {
            for (size_t w = 0; w < bits.size(); ++w) {
                for (quint64 word = bits[w]; word; word &= word - 1) {
                    const size_t r = w * 64 + size_t(std::countr_zero(word));
                    if (!matchesRow(text, r))
                        clearBit(bits, r);
                }
            }
            return;
        }
        std::vector<quint64> found(bits.size());
        // The stored text is folded; a pattern without cased letters is
        // matched against the rows' own text where that differs, which the
        // block keeps apart.
        const bool own = pattern && !pattern->needsFolding();
        scan(text.bytes, text.offsets, *needle, [&](size_t row) {
            if (!own || !testBit(text.exceptionBits, row))
                setBit(found, row);
        });
        if (own) {
            scan(text.exceptionBytes, text.exceptionOffsets, *needle,
                 [&](size_t k) { setBit(found, text.exceptionRows[k]); });
        }
        for (size_t w = 0; w < bits.size(); ++w)
            bits[w] &= found[w];
    }
};

} // namespace

namespace {

int threadCount()
{
    const int configured = configuredThreads.load();
    return configured > 0 ? configured : int(std::max(1u, std::thread::hardware_concurrency()));
}

// Rows read from the store, handed to the threads that map their values.
struct Batch
{
    struct Cell
    {
        size_t at;
        size_t size;
        bool isNull;
    };
    size_t firstRow = 0;
    size_t rows = 0;
    std::string bytes;
    std::vector<Cell> cells; // rows x columns
};

// Rows a batch holds: enough to keep the threads' meeting rare, few enough
// to stay in the processor's cache.
constexpr size_t batchRows = 4096;

// Reads the searched columns of the table, in the row statement's order,
// from the store in the state identity names, when it can be told.
std::shared_ptr<const IndexImage> readColumns(const std::shared_ptr<SqliteDatabase> &db,
                                              const std::optional<StoreIdentity> &identity,
                                              const std::atomic<bool> *stop)
{
    // The searches on the interface thread never wait for the build.
    const SqliteReader reader(db, identity);
    sqlite3 *const handle = reader.handle();

    // Only a real table with row ids: a view, or a table without them,
    // stays with SQLite. The row id is read under a name no column takes,
    // as the row set does.
    SqliteStatement kind(handle, "SELECT type FROM sqlite_master WHERE name = ?1");
    kind.bind(1, EnterpriseTable::name);
    if (!kind.step() || kind.text(0) != QLatin1String("table"))
        throw std::runtime_error("not a table");
    const QString table = EnterpriseTable::name;
    const QString rowId = RowStatement::freeRowId(handle, table);
    if (rowId.isEmpty())
        throw std::runtime_error("no row id");
    // The same scan as the row statement's, so the rows come in its order.
    SqliteStatement rows(
        handle, RowStatement::selectionWithRowId(table, rowId, RowStatement::everyRow).toUtf8());
    const int idColumn = rows.columnCount() - 1;
    const QStringList names = rows.columnNames().mid(0, idColumn);
    const std::span<const SearchCriterion> criteria = searchCriteriaTable();
    std::vector<int> source;
    for (const SearchCriterion &criterion : criteria) {
        source.push_back(int(names.indexOf(criterion.column)));
        if (source.back() < 0)
            throw std::runtime_error("column missing");
    }
    const size_t blockRows = layoutBlockRows;
    std::vector<ColumnBuilder> columns;
    for (const SearchCriterion &criterion : criteria)
        columns.emplace_back(blockRows, layoutMaxDistinct,
                             criterion.match == SearchMatch::ContainsIgnoringCase);
    // Reading the rows (SQLite's work) and mapping their values (folding
    // the text) run side by side: this thread fills one batch of rows while
    // the column threads map the batch before it, each its own columns, so
    // every column still sees the rows in order.
    const size_t consumers = std::clamp<size_t>(size_t(threadCount()), 1, columns.size());
    Batch batches[2];
    std::barrier rounds(std::ptrdiff_t(consumers + 1));
    std::atomic<size_t> endRound{std::numeric_limits<size_t>::max()};
    std::atomic<bool> failed{false};
    const auto consume = [&](size_t consumer) {
        for (size_t r = 0;; ++r) {
            if (r > 0 && !failed) {
                const Batch &batch = batches[(r - 1) % 2];
                try {
                    for (size_t id = consumer; id < columns.size(); id += consumers) {
                        for (size_t k = 0; k < batch.rows; ++k) {
                            const Batch::Cell &cell = batch.cells[k * columns.size() + id];
                            columns[id].append(batch.firstRow + k, batch.bytes.data() + cell.at,
                                               cell.size, cell.isNull);
                        }
                    }
                } catch (...) {
                    failed = true;
                }
            }
            rounds.arrive_and_wait();
            if (r > 0 && endRound == r - 1)
                return;
        }
    };
    std::vector<std::jthread> threads;
    for (size_t c = 0; c < consumers; ++c)
        threads.emplace_back(consume, c);

    std::vector<qint64> ids;
    std::exception_ptr error;
    sqlite3_stmt *stmt = rows.handle();
    size_t row = 0;
    for (size_t r = 0;; ++r) {
        Batch &batch = batches[r % 2];
        batch.firstRow = row;
        batch.rows = 0;
        batch.bytes.clear();
        batch.cells.clear();
        bool end = false;
        try {
            while (batch.rows < batchRows) {
                if (!rows.step()) {
                    end = true;
                    break;
                }
                if (sqlite3_column_type(stmt, idColumn) == SQLITE_NULL)
                    throw std::runtime_error("no row id");
                ids.push_back(sqlite3_column_int64(stmt, idColumn));
                for (size_t id = 0; id < columns.size(); ++id) {
                    const int c = source[id];
                    const bool isNull = sqlite3_column_type(stmt, c) == SQLITE_NULL;
                    // The text SQLite hands our functions for the value, whatever its type.
                    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(stmt, c));
                    const size_t size = isNull ? 0 : size_t(sqlite3_column_bytes(stmt, c));
                    batch.cells.push_back({batch.bytes.size(), size, isNull});
                    batch.bytes.append(data ? data : "", size);
                }
                ++batch.rows;
                ++row;
            }
            if ((stop && *stop) || failed)
                throw std::runtime_error("stopped");
        } catch (...) {
            error = std::current_exception();
            batch.rows = 0;
            end = true;
        }
        if (end)
            endRound = r;
        rounds.arrive_and_wait();
        if (end) {
            // The column threads map the last batch.
            rounds.arrive_and_wait();
            break;
        }
    }
    threads.clear();
    if (error)
        std::rethrow_exception(error);
    if (failed)
        throw std::bad_alloc();
    std::vector<IndexImage::ColumnData> data;
    for (ColumnBuilder &column : columns)
        data.push_back(column.finish());
    columns.clear();
    ids.shrink_to_fit();
    return IndexImage::fromData(identity.value_or(StoreIdentity{}), blockRows, std::move(ids),
                                std::move(data));
}

} // namespace

SearchIndex::SearchIndex(std::shared_ptr<SqliteDatabase> db, Files files)
    : m_files(std::move(files))
{
    // Files hold the product's layout; another, asked for to take the
    // paths of a large store on a small one, is built and kept in memory.
    if (layoutBlockRows != defaultBlockRows || layoutMaxDistinct != defaultMaxDistinct)
        m_files.identity.reset();
    m_builder = std::thread([this, db = std::move(db)] { run(db); });
}

SearchIndex::~SearchIndex()
{
    m_stop = true;
    if (m_builder.joinable())
        m_builder.join();
}

void SearchIndex::setLayout(size_t blockRows, size_t maxDistinct)
{
    layoutBlockRows = blockRows ? (blockRows + 63) / 64 * 64 : defaultBlockRows;
    layoutMaxDistinct =
        std::min(maxDistinct ? maxDistinct : defaultMaxDistinct, defaultMaxDistinct);
}

void SearchIndex::setThreadCount(int threads)
{
    configuredThreads = std::max(0, threads);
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

std::shared_ptr<const IndexImage> SearchIndex::build(const std::shared_ptr<SqliteDatabase> &db,
                                                     const StoreIdentity &identity)
{
    return readColumns(db, identity, nullptr);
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
    const size_t columns = searchCriteriaTable().size();
    // A file made from this very state of the store, and whole: mapped,
    // it is searched in place and shares the page cache.
    if (m_files.identity) {
        for (const QString &path : {m_files.beside, m_files.cache}) {
            if (path.isEmpty() || m_stop)
                continue;
            try {
                std::shared_ptr<const IndexImage> mapped =
                    IndexImage::map(path, *m_files.identity, columns);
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
        built = readColumns(db, m_files.identity, &m_stop);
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
                        IndexImage::map(m_files.cache, *m_files.identity, columns)) {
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

namespace {

// A condition SQLite would not run as the index evaluates it: text holding
// U+0000 ends the statement early there, so SQLite reports its own error.
bool evaluable(std::span<const SearchCondition> conditions)
{
    return std::none_of(conditions.begin(), conditions.end(),
                        [](const SearchCondition &c) { return c.value.contains(QChar(0)); });
}

// Whether the parts of the image the conditions read are whole (checked
// once each, when a file was mapped without a check of all of it).
bool readable(const IndexImage &image, std::span<const SearchCondition> conditions)
{
    std::vector<size_t> columns;
    for (const SearchCondition &condition : conditions)
        columns.push_back(condition.criterion);
    return image.verifyColumns(columns);
}

} // namespace

bool SearchIndex::answers(std::span<const SearchCondition> conditions) const
{
    return state() == State::Ready && evaluable(conditions);
}

bool SearchIndex::evaluate(const IndexImage &image, std::span<const SearchCondition> conditions,
                           std::vector<std::vector<quint64>> &bits,
                           std::vector<qint64> &counts) const
{
    const size_t rows = image.rowCount();
    const size_t blockRows = image.blockRows();
    const size_t blocks = (rows + blockRows - 1) / blockRows;
    std::vector<Matcher> matchers;
    try {
        for (const SearchCondition &condition : conditions) {
            Matcher m;
            m.column = &image.column(condition.criterion);
            m.blockRows = blockRows;
            const std::string value = condition.value.toStdString();
            switch (condition.definition().match) {
            case SearchMatch::StartsWith:
                m.pattern.emplace(value + '%');
                break;
            case SearchMatch::Contains:
                m.pattern.emplace('%' + value + '%');
                break;
            case SearchMatch::ContainsIgnoringCase:
                JetText::lowerCase(value, m.needle);
                break;
            }
            if (m.column->dictionary) {
                m.valueMatches.push_back(0); // NULL matches no condition
                for (size_t v = 0; v < m.column->distinct(); ++v)
                    m.valueMatches.push_back(m.pattern->matches(m.column->value(v)));
            }
            matchers.push_back(std::move(m));
        }
        // The cheap conditions first: those on a few distinct values.
        std::stable_sort(matchers.begin(), matchers.end(), [](const Matcher &a, const Matcher &b) {
            return a.column->dictionary > b.column->dictionary;
        });
        bits.assign(blocks, {});
        counts.assign(blocks, 0);
    } catch (const std::bad_alloc &) {
        return false;
    }

    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        try {
            for (size_t b = next++; b < blocks && !failed; b = next++) {
                const size_t inBlock = std::min(blockRows, rows - b * blockRows);
                std::vector<quint64> block((blockRows + 63) / 64, ~quint64(0));
                if (inBlock % 64)
                    block[inBlock / 64] = (quint64(1) << (inBlock % 64)) - 1;
                std::fill(block.begin() + qsizetype((inBlock + 63) / 64), block.end(), 0);
                for (const Matcher &m : matchers)
                    m.filter(b, inBlock, block);
                counts[b] = popcount(block);
                bits[b] = std::move(block);
            }
        } catch (...) {
            failed = true;
        }
    };
    const size_t threads =
        std::clamp<size_t>(size_t(threadCount()), 1, std::max<size_t>(1, blocks));
    std::vector<std::thread> helpers;
    try {
        for (size_t t = 1; t < threads; ++t)
            helpers.emplace_back(work);
    } catch (...) {
        // Fewer helpers then: this thread does the rest.
    }
    work();
    for (std::thread &helper : helpers)
        helper.join();
    return !failed;
}

std::shared_ptr<const IndexImage> SearchIndex::match(std::span<const SearchCondition> conditions,
                                                     std::vector<std::vector<quint64>> &bits,
                                                     qint64 &total) const
{
    std::shared_ptr<const IndexImage> current = image();
    std::vector<qint64> counts;
    if (!current || !answers(conditions) || !readable(*current, conditions) ||
        !evaluate(*current, conditions, bits, counts))
        return nullptr;
    total = 0;
    for (const qint64 c : counts)
        total += c;
    return current;
}

std::optional<std::vector<qint64>>
SearchIndex::rowIds(std::span<const SearchCondition> conditions) const
{
    std::vector<std::vector<quint64>> bits;
    qint64 total = 0;
    const std::shared_ptr<const IndexImage> current = match(conditions, bits, total);
    if (!current)
        return std::nullopt;
    try {
        std::vector<qint64> ids;
        ids.reserve(size_t(total));
        const std::span<const qint64> all = current->rowIds();
        for (size_t b = 0; b < bits.size(); ++b) {
            const qint64 *blockIds = all.data() + b * current->blockRows();
            for (size_t w = 0; w < bits[b].size(); ++w) {
                for (quint64 word = bits[b][w]; word; word &= word - 1)
                    ids.push_back(blockIds[w * 64 + size_t(std::countr_zero(word))]);
            }
        }
        return ids;
    } catch (const std::bad_alloc &) {
        return std::nullopt;
    }
}

std::optional<qint64> SearchIndex::count(std::span<const SearchCondition> conditions) const
{
    std::vector<std::vector<quint64>> bits;
    qint64 total = 0;
    if (!match(conditions, bits, total))
        return std::nullopt;
    return total;
}
