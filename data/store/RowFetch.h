#pragma once

#include "data/store/Sqlite.h"

#include <QString>
#include <QtGlobal>

#include <memory>
#include <span>

struct sqlite3;

// Reading the rows of a table whose ids are known beforehand (a result
// found by the index, or by SQLite on another connection): either each row
// by its id, or one pass over the part of the table the ids span that
// decodes only the rows asked for. Which is cheaper depends on the store:
// how many of its pages the rows are spread over, and how many rows those
// pages hold.
namespace RowFetch {

// What the ways cost, in the units of one page read into SQLite's cache.
struct Costs
{
    double byId = 0;
    double pass = 0;
};

// The costs of reading found rows, ascending ids from first to last, out
// of a table of pages pages holding rows rows in all, its ids spread
// evenly: by id, each row's look-up plus the distinct pages found rows
// fall on (found rows at random over P pages touch P·(1−(1−1/P)^found) of
// them); in one pass, every page of the span and a look at each of its
// rows.
Costs costs(quint64 found, quint64 pages, quint64 rows, double spanned = 1.0);

// Whether the found rows, their ids ascending in ids, are read cheaper in
// one pass than one by one, for this store: its pages (SQLite's
// page_count), its table's rows (told by the table's smallest and largest
// row id: a count would read every page) and the part of them the ids
// span. Throws QuorvaneError when SQLite cannot read the table.
bool cheaperInOnePass(sqlite3 *db, const QString &table, const QString &rowId,
                      std::span<const qint64> ids);

// The rows of the table with these ids, which ascend strictly, in one pass
// over the part of the table they span: the columns, then the row id, of
// those rows only (SQLite decodes no other row). The ids must outlive the
// pass. Throws QuorvaneError when SQLite rejects it.
class Pass final
{
public:
    Pass(sqlite3 *db, const QString &table, const QString &rowId, std::span<const qint64> ids);
    ~Pass();
    SqliteStatement &statement() { return m_statement; }

    Pass(const Pass &) = delete;
    Pass &operator=(const Pass &) = delete;

    // Where the pass stands among the ids (SQLite holds it while it runs).
    struct Cursor;

private:
    std::unique_ptr<Cursor> m_cursor;
    SqliteStatement m_statement;
};

// Whether ids ascend strictly, as a pass gives rows.
bool ascendingIds(std::span<const qint64> ids);

} // namespace RowFetch
