#include "data/store/RowFetch.h"

#include "data/store/QuorvaneError.h"
#include "data/store/RowStatement.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>

namespace {

// Measured on a demo store of a million rows (4 KiB pages, about ten rows
// a page, the file in the system's cache), in units of one page read into
// SQLite's cache (about 1.5 µs): a row's look-up by id (the statement run
// again, a descent through the table's inner pages, which stay cached),
// and a row met in a pass (its id read and looked for among those wanted).
// A million rows then switch to one pass at about 110,000 found.
constexpr double lookUpCost = 1.0;
constexpr double passedRowCost = 0.1;

// Told the row id of each row a pass meets; answers whether it is the next
// one wanted. The rows come in ascending order of id, so one cursor over
// the ascending ids answers every row in constant time.
constexpr char functionName[] = "quorvane_fetched_row";
constexpr char cursorType[] = "quorvane-fetched-rows";

} // namespace

struct RowFetch::Pass::Cursor
{
    std::span<const qint64> ids;
    size_t at = 0;
};

namespace {

void fetchedRow(sqlite3_context *context, int, sqlite3_value **values)
{
    auto *cursor =
        static_cast<RowFetch::Pass::Cursor *>(sqlite3_value_pointer(values[0], cursorType));
    if (!cursor) {
        sqlite3_result_error(context, "no rows to fetch", -1);
        return;
    }
    const qint64 id = sqlite3_value_int64(values[1]);
    while (cursor->at < cursor->ids.size() && cursor->ids[cursor->at] < id)
        ++cursor->at;
    sqlite3_result_int(context, cursor->at < cursor->ids.size() && cursor->ids[cursor->at] == id);
}

// Registers the function on the connection once: registering it again
// would make SQLite prepare every statement of the connection anew.
void registerFetchedRow(sqlite3 *db)
{
    sqlite3_stmt *probe = nullptr;
    const QByteArray sql = QByteArray("SELECT ") + functionName + "(NULL, 0)";
    const int prepared = sqlite3_prepare_v2(db, sql.constData(), -1, &probe, nullptr);
    sqlite3_finalize(probe);
    if (prepared == SQLITE_OK)
        return;
    // Not for views, triggers or anything a store could hold.
    if (sqlite3_create_function_v2(db, functionName, 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                                   fetchedRow, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw QuorvaneError(QString::fromUtf8(sqlite3_errmsg(db)));
}

} // namespace

namespace RowFetch {

Costs costs(quint64 found, quint64 pages, quint64 rows, double spanned)
{
    const double spanPages = std::max(1.0, double(pages) * spanned);
    const double spanRows = std::max(double(found), double(rows) * spanned);
    const double k = double(found);
    const double touched =
        spanPages <= 1.0 ? 1.0 : -spanPages * std::expm1(k * std::log1p(-1.0 / spanPages));
    return {k * lookUpCost + touched, spanPages + spanRows * passedRowCost};
}

bool cheaperInOnePass(sqlite3 *db, const QString &table, const QString &rowId,
                      std::span<const qint64> ids)
{
    if (ids.size() < 2)
        return false;
    SqliteStatement pageCount(db, "PRAGMA page_count");
    const qint64 pages = pageCount.step() ? pageCount.int64(0) : 0;
    // Each alone, so that SQLite looks up the ends of the table rather than
    // reading it whole, as it does for both in one aggregate.
    SqliteStatement bounds(
        db, QStringLiteral("SELECT (SELECT min(%1) FROM %2), (SELECT max(%1) FROM %2)")
                .arg(rowId, table)
                .toUtf8());
    if (pages <= 0 || !bounds.step() || bounds.isNull(0))
        return false;
    // The ids as a share of those the table spans, as if spread evenly.
    const double first = double(bounds.int64(0));
    const double whole = double(bounds.int64(1)) - first + 1;
    const double spanned =
        std::clamp((double(ids.back()) - double(ids.front()) + 1) / whole, 0.0, 1.0);
    const Costs c = costs(ids.size(), quint64(pages), quint64(whole), spanned);
    return c.pass < c.byId;
}

Pass::Pass(sqlite3 *db, const QString &table, const QString &rowId, std::span<const qint64> ids)
    : m_cursor(std::make_unique<Cursor>(Cursor{ids, 0}))
{
    Q_ASSERT(!ids.empty());
    registerFetchedRow(db);
    m_statement = SqliteStatement(
        db, RowStatement::pickedRows(table, rowId, QLatin1String(functionName)).toUtf8());
    m_statement.bind(1, ids.front());
    m_statement.bind(2, ids.back());
    if (sqlite3_bind_pointer(m_statement.handle(), 3, m_cursor.get(), cursorType, nullptr) !=
        SQLITE_OK)
        throw QuorvaneError(QString::fromUtf8(sqlite3_errmsg(db)));
}

Pass::~Pass() = default;

bool ascendingIds(std::span<const qint64> ids)
{
    return std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<>()) == ids.end();
}

} // namespace RowFetch
