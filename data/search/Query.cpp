#include "data/search/Query.h"

#include "data/search/SortedRows.h"
#include "data/store/DatabaseAccess.h"
#include "data/store/FileMessages.h"
#include "data/store/QuorvaneError.h"
#include "data/store/RowFetch.h"
#include "data/store/RowStatement.h"

#include <algorithm>

namespace {

// Rows kept after they were fetched by id: a few screens of the grid and the
// detail window's moves around them, a few megabytes at most.
constexpr int cachedRows = 4096;

// A row of the result, shown at index, that is no longer in the store.
QuorvaneError rowGone(size_t index)
{
    return QuorvaneError(QStringLiteral("结果的第%1行已不在数据库中，请重新搜索").arg(index + 1));
}

// A selection's row ids as SQLite gives them: its statement with the row id
// after the columns it selects, so that SQLite plans it as it would the
// statement itself and gives the rows in the same order.
struct Keyset
{
    // One of SQLite's names for the row id that no column takes.
    QString rowId;
    std::unique_ptr<SqliteStatement> ids;
};

// Nothing when every name for the row id is a column's, so that the
// selection must be read whole. Throws QuorvaneError when SQLite rejects a
// statement.
std::optional<Keyset> prepareKeyset(sqlite3 *db, const QString &table, const QString &where)
{
    Keyset keyset{RowStatement::freeRowId(db, table), nullptr};
    if (keyset.rowId.isEmpty())
        return std::nullopt;
    keyset.ids = std::make_unique<SqliteStatement>(
        db, RowStatement::selectionWithRowId(table, keyset.rowId, where).toUtf8());
    return keyset;
}

// Every row id the statement gives, in its order; nothing when a row has
// none (a view: SQLite gives NULL for it). Throws QuorvaneError.
std::optional<std::vector<qint64>> readRowIds(SqliteStatement &ids)
{
    const int idColumn = ids.columnCount() - 1;
    std::vector<qint64> result;
    while (ids.step()) {
        if (ids.isNull(idColumn))
            return std::nullopt;
        result.push_back(ids.int64(idColumn));
    }
    result.shrink_to_fit();
    return result;
}

} // namespace

std::optional<std::vector<qint64>> selectionRowIds(sqlite3 *db, const QString &table,
                                                   const QString &where)
{
    std::optional<Keyset> keyset;
    try {
        keyset = prepareKeyset(db, table, where);
    } catch (const QuorvaneError &) {
        return std::nullopt;
    }
    return keyset ? readRowIds(*keyset->ids) : std::nullopt;
}

Query::Query(DatabaseAccess *store, QObject *parent)
    : QObject(parent), m_store(store), m_cache(cachedRows)
{}

Query::~Query() = default;

void Query::setSql(const QString &sql)
{
    close();
    m_sql = sql;
    m_table.clear();
    m_where.clear();
}

void Query::setSelection(const QString &table, const QString &where)
{
    close();
    m_sql = RowStatement::selection(table, where);
    m_table = table;
    m_where = where;
}

void Query::open()
{
    openWith(std::nullopt);
}

void Query::open(std::vector<qint64> rowIds)
{
    Q_ASSERT(!m_table.isEmpty());
    openWith(std::move(rowIds));
}

void Query::openWith(std::optional<std::vector<qint64>> rowIds)
{
    close();
    m_db = m_store->database();
    try {
        if (m_table.isEmpty() || !openKeyset(rowIds))
            openMaterialized();
    } catch (...) {
        m_rowIds.clear();
        m_rows.clear();
        m_fetch.reset();
        m_fieldNames.clear();
        m_db.reset();
        throw;
    }
    m_open = true;
    m_current = recordCount() > 0 ? 0 : -1;
    m_eof = recordCount() == 0;
    Q_EMIT stateChanged();
    if (m_current == 0)
        Q_EMIT afterScroll();
}

bool Query::openKeyset(std::optional<std::vector<qint64>> &found)
{
    std::unique_ptr<SqliteStatement> fetch;
    std::optional<Keyset> keyset;
    try {
        // When every name for the row id is taken, the statement is read whole.
        keyset = prepareKeyset(m_db->handle(), m_table, m_where);
        if (!keyset)
            return false;
        fetch = std::make_unique<SqliteStatement>(
            m_db->handle(), RowStatement::byRowId(m_table, keyset->rowId).toUtf8());
    } catch (const QuorvaneError &) {
        // A table without row ids, or a statement SQLite rejects: the plain
        // path runs it as written and reports its own error.
        return false;
    }
    m_keyset = true;
    m_rowIds.clear();
    m_rowIdName = keyset->rowId;
    // forEachRow() may run it again to stream the rows.
    m_keysetSql = keyset->ids->sqlText();
    // Ids found beforehand (by the index, or by SQLite on a connection of
    // the search's own): the statement was still prepared, so SQLite has
    // checked it as it would have run it.
    m_idsGiven = found.has_value();
    if (found) {
        m_rowIds = std::move(*found);
    } else if (std::optional<std::vector<qint64>> ids = readRowIds(*keyset->ids)) {
        m_rowIds = std::move(*ids);
    } else {
        m_keyset = false;
        return false;
    }
    for (int c = 0; c < fetch->columnCount(); ++c)
        m_fieldNames << fetch->columnName(c);
    m_fetch = std::move(fetch);
    return true;
}

void Query::openMaterialized()
{
    m_keyset = false;
    SqliteStatement statement(m_db->handle(), m_sql.toUtf8());
    const int columns = statement.columnCount();
    for (int c = 0; c < columns; ++c)
        m_fieldNames << statement.columnName(c);
    while (statement.step()) {
        Row row;
        row.reserve(columns);
        for (int c = 0; c < columns; ++c)
            row << (statement.isNull(c) ? QVariant() : QVariant(statement.text(c)));
        m_rows.push_back(std::move(row));
    }
}

void Query::close()
{
    if (!m_open)
        return;
    m_open = false;
    m_current = -1;
    m_eof = true;
    m_rowIds = {};
    m_order = {};
    m_keysetSql.clear();
    m_rowIdName.clear();
    m_idsGiven = false;
    m_rows = {};
    m_cache.clear();
    m_fetch.reset();
    m_fieldNames.clear();
    m_db.reset();
    Q_EMIT stateChanged();
}

int Query::recordCount() const
{
    if (!m_open)
        return 0;
    return int(m_keyset ? m_rowIds.size() : m_rows.size());
}

int Query::recNo() const
{
    return m_current + 1;
}

bool Query::eof() const
{
    return !m_open || m_eof;
}

void Query::first()
{
    if (!m_open || recordCount() == 0)
        return;
    m_current = 0;
    m_eof = false;
    Q_EMIT afterScroll();
}

void Query::next()
{
    if (!m_open)
        return;
    if (m_current + 1 >= recordCount()) {
        m_eof = true;
        return;
    }
    ++m_current;
    m_eof = false;
    Q_EMIT afterScroll();
}

void Query::moveTo(int row)
{
    if (!m_open || row < 0 || row >= recordCount() || row == m_current)
        return;
    m_current = row;
    m_eof = false;
    Q_EMIT afterScroll();
}

int Query::fieldIndex(const QString &name) const
{
    for (int i = 0; i < m_fieldNames.size(); ++i) {
        if (m_fieldNames[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

const Query::Row *Query::row(int index) const
{
    if (!m_open || index < 0 || index >= recordCount())
        return nullptr;
    const size_t place = tablePlace(index);
    if (!m_keyset)
        return &m_rows[place];
    if (const Row *cached = m_cache.object(place))
        return cached;
    // The search found this row id in this very state of the file, so a row
    // that cannot be fetched again is damage. Giving an empty row instead
    // would show a company that is not there and hide the one that is.
    const qint64 id = m_rowIds[place];
    auto fetched = std::make_unique<Row>();
    try {
        if (!m_db->holdsSnapshot())
            throw QuorvaneError(FileMessages::resultIncomplete(m_db->fileName()));
        m_fetch->reset();
        m_fetch->bind(1, id);
        if (!m_fetch->step())
            throw QuorvaneError(FileMessages::damaged(
                m_db->fileName(), QStringLiteral("找不到行号为 %1 的记录").arg(id)));
        for (int c = 0; c < m_fetch->columnCount(); ++c)
            *fetched << (m_fetch->isNull(c) ? QVariant() : QVariant(m_fetch->text(c)));
        m_fetch->reset();
    } catch (const QuorvaneError &error) {
        m_fetch->reset();
        // Views read rows while they paint, where they can only show nothing;
        // the connection tells the user, once.
        m_store->reportFailure(error.message());
        throw;
    }
    Row *raw = fetched.release();
    m_cache.insert(place, raw);
    return raw;
}

QVariant Query::value(int rowIndex, int column) const
{
    const Row *r = row(rowIndex);
    if (!r || column < 0 || column >= r->size())
        return {};
    return r->at(column);
}

QString Query::text(int rowIndex, int column) const
{
    return value(rowIndex, column).toString();
}

QString Query::fieldText(const QString &name) const
{
    return text(m_current, fieldIndex(name));
}

qint64 Query::firstValueAsInteger() const
{
    if (recordCount() == 0 || m_fieldNames.isEmpty())
        throw QuorvaneError(QStringLiteral("查询没有返回数值"));
    bool ok = false;
    const qint64 result = value(0, 0).toLongLong(&ok);
    if (!ok)
        throw QuorvaneError(QStringLiteral("查询结果“%1”不是整数").arg(text(0, 0)));
    return result;
}

void Query::setOrder(std::vector<quint32> order)
{
    if (!m_open)
        return;
    Q_ASSERT(order.empty() || order.size() == size_t(recordCount()));
    const size_t current = m_current >= 0 ? tablePlace(m_current) : 0;
    m_order = std::move(order);
    if (m_current >= 0) {
        if (m_order.empty()) {
            m_current = int(current);
        } else {
            const auto at = std::find(m_order.begin(), m_order.end(), quint32(current));
            m_current = int(at - m_order.begin());
        }
    }
    Q_EMIT stateChanged();
    if (m_current >= 0)
        Q_EMIT afterScroll();
}

bool Query::forEachRow(const RowVisitor &visit) const
{
    if (!m_open)
        return true;
    const int columns = int(m_fieldNames.size());
    if (!m_keyset) {
        std::vector<QByteArray> texts(static_cast<size_t>(columns));
        std::vector<FieldView> views(static_cast<size_t>(columns));
        for (int index = 0; index < recordCount(); ++index) {
            const Row &row = m_rows[tablePlace(index)];
            for (int c = 0; c < columns; ++c) {
                const QVariant &value = row.value(c);
                if (!value.isValid()) {
                    views[size_t(c)] = {};
                    continue;
                }
                texts[size_t(c)] = value.toString().toUtf8();
                views[size_t(c)] = {texts[size_t(c)].constData(), texts[size_t(c)].size()};
            }
            if (!visit(views))
                return false;
        }
        return true;
    }

    // Rows found in the table's order are read in one pass over the part
    // of the table they span, when that costs less than fetching each by
    // its id (the rows few, or spread over many pages); sorted, they are
    // read window by window (SortedRows). Each row's id is checked all
    // the same: should a row ever be missing, the rest are fetched one by
    // one, so the result is still the set's own.
    size_t index = 0;
    bool stopped = false;
    const auto next = [&](SqliteStatement &rows, std::span<const FieldView> row) {
        if (index >= m_rowIds.size() || rows.int64(columns) != m_rowIds[index])
            return false;
        ++index;
        stopped = !visit(row.first(size_t(columns)));
        return !stopped;
    };
    if (m_order.empty() && !m_rowIds.empty()) {
        if (RowFetch::ascendingIds(m_rowIds)) {
            if (RowFetch::cheaperInOnePass(m_db->handle(), m_table, m_rowIdName, m_rowIds)) {
                RowFetch::Pass pass(m_db->handle(), m_table, m_rowIdName, m_rowIds);
                streamRows(
                    pass.statement(),
                    [&](std::span<const FieldView> row) { return next(pass.statement(), row); },
                    columns + 1);
            }
        } else if (!m_idsGiven) {
            // Not in the table's order (SQLite chose an index of the
            // table): the statement that gave them gives them again.
            SqliteStatement rows(m_db->handle(), m_keysetSql);
            streamRows(
                rows, [&](std::span<const FieldView> row) { return next(rows, row); }, columns + 1);
        }
    }
    if (stopped)
        return false;
    if (!m_order.empty())
        return SortedRows::forEach(*m_fetch, m_rowIds, m_order, visit,
                                   [](size_t shown) { throw rowGone(shown); });
    for (; index < m_rowIds.size(); ++index) {
        m_fetch->reset();
        m_fetch->bind(1, m_rowIds[tablePlace(int(index))]);
        bool found = false;
        streamRows(
            *m_fetch,
            [&](std::span<const FieldView> row) {
                found = true;
                stopped = !visit(row);
                return false;
            },
            columns);
        m_fetch->reset();
        if (!found)
            throw rowGone(index);
        if (stopped)
            return false;
    }
    return true;
}
