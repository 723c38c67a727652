#include "data/search/SearchIndex.h"

#include "data/search/JetFunctions.h"
#include "data/search/Search.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/Sqlite.h"

#include <QElapsedTimer>

#include <sqlite3.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>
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
// The background build looks at its stop flag this often (rows).
constexpr size_t stopCheckRows = 4096;
// Below one candidate in this many rows, a condition is checked row by row
// instead of scanning the whole block.
constexpr qint64 candidateScanRatio = 16;
std::atomic<int> configuredThreads{0};

struct StringHash
{
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

bool testBit(const std::vector<quint64> &bits, size_t i)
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

} // namespace

// One column's text for a block of rows: every value mapped (folded for
// LIKE, lower-cased for LCase) and laid end to end.
struct TextBlock
{
    std::string bytes;
    std::vector<quint32> offsets{0}; // rows + 1
    std::vector<quint64> nulls;
    // Rows whose folded text differs from the stored one: a pattern that
    // needs no folding is matched against their own text.
    std::vector<quint32> exceptionRows;
    std::vector<quint64> exceptionBits;
    std::string exceptionBytes;
    std::vector<quint32> exceptionOffsets{0};

    explicit TextBlock(size_t rows) : nulls((rows + 63) / 64), exceptionBits((rows + 63) / 64) {}

    std::string_view text(size_t row) const
    {
        return std::string_view(bytes).substr(offsets[row], offsets[row + 1] - offsets[row]);
    }
    // The row's own text when it differs from the mapped one.
    std::optional<std::string_view> original(size_t row) const
    {
        const auto it = std::lower_bound(exceptionRows.begin(), exceptionRows.end(), row);
        if (it == exceptionRows.end() || *it != row)
            return std::nullopt;
        const size_t k = size_t(it - exceptionRows.begin());
        return std::string_view(exceptionBytes)
            .substr(exceptionOffsets[k], exceptionOffsets[k + 1] - exceptionOffsets[k]);
    }
    size_t memory() const
    {
        return bytes.capacity() + offsets.capacity() * sizeof(quint32) +
               (nulls.capacity() + exceptionBits.capacity()) * sizeof(quint64) +
               exceptionRows.capacity() * sizeof(quint32) + exceptionBytes.capacity() +
               exceptionOffsets.capacity() * sizeof(quint32);
    }
    void shrink()
    {
        bytes.shrink_to_fit();
        offsets.shrink_to_fit();
        exceptionRows.shrink_to_fit();
        exceptionBytes.shrink_to_fit();
        exceptionOffsets.shrink_to_fit();
    }
};

// A column: while it has few distinct values, each row holds the code of
// its value (0 for NULL) and a condition is matched once per value;
// otherwise its mapped text is kept in blocks.
struct SearchIndex::Column
{
    size_t blockRows = layoutBlockRows;
    size_t maxDistinct = layoutMaxDistinct;
    bool lowered = false; // LCase (the business scope) rather than LIKE's folding
    bool dictionary = true;
    std::vector<std::string> values; // code - 1 -> value
    std::vector<quint16> codes;
    std::unordered_map<std::string, quint16, StringHash, std::equal_to<>> lookup;
    std::vector<TextBlock> blocks;
    std::string scratch;

    void append(size_t row, const char *data, size_t size, bool isNull)
    {
        if (dictionary) {
            if (isNull) {
                codes.push_back(0);
                return;
            }
            const std::string_view value(data, size);
            const auto it = lookup.find(value);
            if (it != lookup.end()) {
                codes.push_back(it->second);
                return;
            }
            if (values.size() < maxDistinct) {
                values.emplace_back(value);
                lookup.emplace(std::string(value), quint16(values.size()));
                codes.push_back(quint16(values.size()));
                return;
            }
            toText();
        }
        appendText(row, data, size, isNull);
    }

    void appendText(size_t row, const char *data, size_t size, bool isNull)
    {
        if (row % blockRows == 0) {
            if (!blocks.empty())
                blocks.back().shrink();
            blocks.emplace_back(blockRows);
        }
        TextBlock &block = blocks.back();
        const size_t local = row % blockRows;
        if (isNull) {
            setBit(block.nulls, local);
        } else {
            const std::string_view value(data, size);
            if (lowered)
                JetText::lowerCase(value, scratch);
            else
                JetText::caseFold(value, scratch);
            block.bytes += scratch;
            if (!lowered && scratch != value) {
                setBit(block.exceptionBits, local);
                block.exceptionRows.push_back(quint32(local));
                block.exceptionBytes += value;
                block.exceptionOffsets.push_back(quint32(block.exceptionBytes.size()));
            }
        }
        if (block.bytes.size() > std::numeric_limits<quint32>::max())
            throw std::bad_alloc();
        block.offsets.push_back(quint32(block.bytes.size()));
    }

    // Too many distinct values: the rows read so far become text.
    void toText()
    {
        dictionary = false;
        lookup = {};
        const std::vector<quint16> held = std::move(codes);
        for (size_t row = 0; row < held.size(); ++row) {
            const quint16 code = held[row];
            const std::string &value = code ? values[code - 1] : scratch;
            appendText(row, value.data(), code ? value.size() : 0, code == 0);
        }
        codes = {};
        values = {};
    }

    void finish()
    {
        lookup = {};
        codes.shrink_to_fit();
        values.shrink_to_fit();
        if (!blocks.empty())
            blocks.back().shrink();
        scratch = {};
    }

    size_t memory() const
    {
        size_t total = codes.capacity() * sizeof(quint16);
        for (const std::string &v : values)
            total += sizeof(std::string) + (v.size() > 15 ? v.capacity() : 0);
        for (const TextBlock &b : blocks)
            total += sizeof(TextBlock) + b.memory();
        return total;
    }
};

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
void scan(const std::string &bytes, const std::vector<quint32> &offsets, std::string_view needle,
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
    const SearchIndex::Column *column;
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

    bool matchesRow(const TextBlock &block, size_t row) const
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
            const quint16 *codes = column->codes.data() + block * column->blockRows;
            for (size_t r = 0; r < rows; ++r) {
                if (!valueMatches[codes[r]])
                    clearBit(bits, r);
            }
            return;
        }
        const TextBlock &text = column->blocks[block];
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

SearchIndex::SearchIndex(std::shared_ptr<SqliteDatabase> db) : m_db(std::move(db))
{
    m_builder = std::thread([this, db = m_db] { build(db); });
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

void SearchIndex::build(const std::shared_ptr<SqliteDatabase> &db)
{
    QElapsedTimer timer;
    timer.start();
    State result = State::Failed;
    // Whatever goes wrong (damage met halfway, no memory), the search
    // carries on through SQLite, and says nothing new.
    try {
        load(db);
        result = State::Ready;
    } catch (...) {
        m_rowIds = {};
        m_columns.clear();
    }
#ifdef __GLIBC__
    // The blocks grew by doubling; what they left behind goes back to the system.
    malloc_trim(0);
#endif
    m_buildMs = timer.elapsed();
    {
        std::lock_guard lock(m_doneMutex);
        m_state.store(result, std::memory_order_release);
    }
    m_done.notify_all();
}

void SearchIndex::load(const std::shared_ptr<SqliteDatabase> &db)
{
    sqlite3 *handle = db->handle();
    // The handle is shared with the interface thread: only a handle
    // that serialises its callers may be read from here.
    if (!handle || !sqlite3_db_mutex(handle))
        throw std::runtime_error("connection not serialised");

    // Only a real table with row ids: a view, or a table without them,
    // stays with SQLite. The row id is read under a name no column takes,
    // as the row set does.
    SqliteStatement kind(handle, "SELECT type FROM sqlite_master WHERE name = ?1");
    kind.bind(1, EnterpriseTable::name);
    if (!kind.step() || kind.text(0) != QLatin1String("table"))
        throw std::runtime_error("not a table");
    const QString table = EnterpriseTable::name;
    const SqliteStatement probe(handle, QStringLiteral("SELECT * FROM %1").arg(table).toUtf8());
    const QStringList names = probe.columnNames();
    const QString rowId = freeRowIdName(names);
    if (rowId.isEmpty())
        throw std::runtime_error("no row id");
    const std::span<const SearchCriterion> criteria = searchCriteriaTable();
    std::vector<int> source;
    for (const SearchCriterion &criterion : criteria) {
        source.push_back(int(names.indexOf(criterion.column)));
        if (source.back() < 0)
            throw std::runtime_error("column missing");
    }

    // The same scan as the row statement's, so the rows come in its order.
    SqliteStatement rows(
        handle, QStringLiteral("SELECT *, %1 FROM %2 WHERE 1=1").arg(rowId, table).toUtf8());
    const int idColumn = rows.columnCount() - 1;
    std::vector<std::unique_ptr<Column>> columns;
    for (const SearchCriterion &criterion : criteria) {
        columns.push_back(std::make_unique<Column>());
        // LCase's lower-casing rather than LIKE's folding; such a column is
        // matched by scanning text, never through a dictionary of values.
        if (criterion.match == SearchMatch::ContainsIgnoringCase) {
            columns.back()->lowered = true;
            columns.back()->dictionary = false;
        }
    }
    std::vector<qint64> ids;
    sqlite3_stmt *stmt = rows.handle();
    for (size_t row = 0; rows.step(); ++row) {
        if (row % stopCheckRows == 0 && m_stop)
            throw std::runtime_error("stopped");
        if (sqlite3_column_type(stmt, idColumn) == SQLITE_NULL)
            throw std::runtime_error("no row id");
        ids.push_back(sqlite3_column_int64(stmt, idColumn));
        for (size_t id = 0; id < columns.size(); ++id) {
            const int c = source[id];
            const bool isNull = sqlite3_column_type(stmt, c) == SQLITE_NULL;
            // The text SQLite hands our functions for the value, whatever its type.
            const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(stmt, c));
            const size_t size = size_t(sqlite3_column_bytes(stmt, c));
            columns[id]->append(row, data ? data : "", isNull ? 0 : size, isNull);
        }
    }
    for (auto &column : columns)
        column->finish();
    ids.shrink_to_fit();
    m_rowIds = std::move(ids);
    m_columns = std::move(columns);
}

size_t SearchIndex::memoryBytes() const
{
    if (state() != State::Ready)
        return 0;
    size_t total = m_rowIds.capacity() * sizeof(qint64);
    for (const auto &column : m_columns)
        total += column->memory();
    return total;
}

namespace {

// A condition SQLite would not run as the index evaluates it: text holding
// U+0000 ends the statement early there, so SQLite reports its own error.
bool evaluable(std::span<const SearchCondition> conditions)
{
    return std::none_of(conditions.begin(), conditions.end(),
                        [](const SearchCondition &c) { return c.value.contains(QChar(0)); });
}

} // namespace

bool SearchIndex::answers(std::span<const SearchCondition> conditions) const
{
    return state() == State::Ready && evaluable(conditions);
}

bool SearchIndex::evaluate(std::span<const SearchCondition> conditions,
                           std::vector<std::vector<quint64>> &bits,
                           std::vector<qint64> &counts) const
{
    const size_t rows = m_rowIds.size();
    const size_t blockRows = m_columns.front()->blockRows;
    const size_t blocks = (rows + blockRows - 1) / blockRows;
    std::vector<Matcher> matchers;
    try {
        for (const SearchCondition &condition : conditions) {
            Matcher m;
            m.column = m_columns[condition.criterion].get();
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
                for (const std::string &v : m.column->values)
                    m.valueMatches.push_back(m.pattern->matches(v));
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
    const int configured = configuredThreads.load();
    const size_t threads = std::clamp<size_t>(
        configured > 0 ? size_t(configured) : std::max(1u, std::thread::hardware_concurrency()), 1,
        std::max<size_t>(1, blocks));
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

std::optional<std::vector<qint64>>
SearchIndex::rowIds(std::span<const SearchCondition> conditions) const
{
    if (!answers(conditions))
        return std::nullopt;
    std::vector<std::vector<quint64>> bits;
    std::vector<qint64> counts;
    if (!evaluate(conditions, bits, counts))
        return std::nullopt;
    try {
        qint64 total = 0;
        for (const qint64 c : counts)
            total += c;
        std::vector<qint64> ids;
        ids.reserve(size_t(total));
        for (size_t b = 0; b < bits.size(); ++b) {
            const qint64 *blockIds = m_rowIds.data() + b * m_columns.front()->blockRows;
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
    if (!answers(conditions))
        return std::nullopt;
    std::vector<std::vector<quint64>> bits;
    std::vector<qint64> counts;
    if (!evaluate(conditions, bits, counts))
        return std::nullopt;
    qint64 total = 0;
    for (const qint64 c : counts)
        total += c;
    return total;
}
