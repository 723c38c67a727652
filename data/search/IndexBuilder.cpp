#include "data/search/IndexBuilder.h"

#include "data/search/IndexImage.h"
#include "data/search/Search.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/JetFunctions.h"
#include "data/store/Parallel.h"
#include "data/store/RowStatement.h"
#include "data/store/Sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <barrier>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// Rows per block: the unit a search hands to a thread. Each block keeps its
// text in one buffer, so a scan never crosses rows of two blocks.
constexpr size_t defaultBlockRows = 32768;
// A column with more distinct values than codes fit is kept as text.
constexpr size_t defaultMaxDistinct = 65535;
std::atomic<size_t> layoutBlockRows{defaultBlockRows};
std::atomic<size_t> layoutMaxDistinct{defaultMaxDistinct};

struct StringHash
{
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// One column being read: while it has few distinct values, each row holds
// the code of its value (0 for NULL); past that, its mapped text in blocks.
class ColumnBuilder final
{
public:
    ColumnBuilder(size_t blockRows, size_t maxDistinct, bool lowered)
        : m_blockRows(blockRows), m_maxDistinct(maxDistinct)
    {
        m_data.lowered = lowered;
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

    // A block's arrays are sized as the one before turned out (a little
    // more), so that they seldom grow, which copies them, and are given
    // back their room only when much of it was left unused.
    template<typename Array> static void shrink(Array &array)
    {
        if (array.capacity() - array.size() > array.size() / 8)
            array.shrink_to_fit();
    }
    static void shrink(Block &block)
    {
        shrink(block.bytes);
        shrink(block.exceptionRows);
        shrink(block.exceptionBytes);
        shrink(block.exceptionOffsets);
    }
    template<typename Array> static void reserveLike(Array &array, const Array &before)
    {
        array.reserve(before.size() + before.size() / 16);
    }

    void appendText(size_t row, const char *data, size_t size, bool isNull)
    {
        if (row % m_blockRows == 0) {
            Block block;
            if (!m_data.blocks.empty()) {
                Block &before = m_data.blocks.back();
                shrink(before);
                reserveLike(block.bytes, before.bytes);
                reserveLike(block.exceptionRows, before.exceptionRows);
                reserveLike(block.exceptionBytes, before.exceptionBytes);
                reserveLike(block.exceptionOffsets, before.exceptionOffsets);
            }
            block.offsets.reserve(m_blockRows + 1);
            block.offsets.push_back(0);
            block.exceptionOffsets.push_back(0);
            block.nulls.assign(RowBits::words(m_blockRows), 0);
            block.exceptionBits.assign(RowBits::words(m_blockRows), 0);
            m_data.blocks.push_back(std::move(block));
        }
        Block &block = m_data.blocks.back();
        const size_t local = row % m_blockRows;
        if (isNull) {
            RowBits::set(block.nulls, local);
        } else {
            const std::string_view value(data, size);
            if (m_data.lowered)
                JetText::lowerCase(value, m_scratch);
            else
                JetText::caseFold(value, m_scratch);
            block.bytes += m_scratch;
            if (!m_data.lowered && m_scratch != value) {
                RowBits::set(block.exceptionBits, local);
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

// Holds a connection's lock (none when SQLite does not serialise its
// callers), which SQLite takes again, cheaply, for each call.
class ConnectionLock final
{
public:
    explicit ConnectionLock(sqlite3 *db) : m_mutex(sqlite3_db_mutex(db))
    {
        sqlite3_mutex_enter(m_mutex);
    }
    ~ConnectionLock() { sqlite3_mutex_leave(m_mutex); }
    ConnectionLock(const ConnectionLock &) = delete;
    ConnectionLock &operator=(const ConnectionLock &) = delete;

private:
    sqlite3_mutex *m_mutex;
};

} // namespace

namespace IndexBuilder {

std::shared_ptr<const IndexImage> build(const std::shared_ptr<SqliteDatabase> &db,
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
    const Layout laidOut = layout();
    std::vector<ColumnBuilder> columns;
    for (const SearchCriterion &criterion : criteria)
        columns.emplace_back(laidOut.blockRows, laidOut.maxDistinct, lowered(criterion));
    // Reading the rows (SQLite's work) and mapping their values (folding
    // the text) run side by side: this thread fills one batch of rows while
    // the column threads map the batch before it, each its own columns, so
    // every column still sees the rows in order.
    const size_t consumers = std::clamp<size_t>(size_t(Parallel::threadCount()), 1, columns.size());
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

    std::vector<qint64> ids;
    std::exception_ptr error;
    const auto produce = [&] {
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
                // The connection's lock held once for the batch rather than
                // taken again by every call that reads a value.
                const ConnectionLock lock(handle);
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
                        const auto *data =
                            reinterpret_cast<const char *>(sqlite3_column_text(stmt, c));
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
                return;
            }
        }
    };
    // The reader on this thread, which holds the reading connection.
    Parallel::run(int(consumers) + 1, [&](int part) {
        if (part == 0)
            produce();
        else
            consume(size_t(part - 1));
    });
    if (error)
        std::rethrow_exception(error);
    if (failed)
        throw std::bad_alloc();
    std::vector<IndexImage::ColumnData> data;
    for (ColumnBuilder &column : columns)
        data.push_back(column.finish());
    columns.clear();
    ids.shrink_to_fit();
    return IndexImage::fromData(identity.value_or(StoreIdentity{}), laidOut, std::move(ids),
                                std::move(data));
}

Layout layout()
{
    return {layoutBlockRows, layoutMaxDistinct};
}

bool lowered(const SearchCriterion &criterion)
{
    // LCase's lower-casing is matched by scanning text, never through a
    // dictionary of values.
    return criterion.match == SearchMatch::ContainsIgnoringCase;
}

void setLayout(size_t blockRows, size_t maxDistinct)
{
    layoutBlockRows = blockRows ? (blockRows + 63) / 64 * 64 : defaultBlockRows;
    layoutMaxDistinct =
        std::min(maxDistinct ? maxDistinct : defaultMaxDistinct, defaultMaxDistinct);
}

bool productLayout()
{
    return layoutBlockRows == defaultBlockRows && layoutMaxDistinct == defaultMaxDistinct;
}

} // namespace IndexBuilder
