#pragma once

#include <QString>

struct sqlite3;

// The shapes of the statements that read a table's rows. The row set, the
// search index and the column ranks read the rows of the search's row
// statement and must see them in its order, so every one of them takes its
// statement from here.
namespace RowStatement {

// The condition that selects every row; the search's statements start
// their conditions with it.
inline const QString everyRow = QStringLiteral("1=1");

// "SELECT * FROM table"
QString all(const QString &table);
// "SELECT * FROM table WHERE where": the rows a condition selects.
QString selection(const QString &table, const QString &where);
// The same with the row id after the columns, so that SQLite plans it as
// it would the selection itself and gives the rows in the same order:
// "SELECT *, rowId FROM table WHERE where", or without a condition the
// whole table.
QString selectionWithRowId(const QString &table, const QString &rowId, const QString &where = {});
// "SELECT *, rowId FROM table WHERE rowId BETWEEN ?1 AND ?2 AND
// picked(?3, rowId)": the rows of a span of ids that a function picks, in
// one pass, decoding only those.
QString pickedRows(const QString &table, const QString &rowId, const QString &picked);
// "SELECT * FROM table WHERE rowId = ?1": one row by its id.
QString byRowId(const QString &table, const QString &rowId);

// One of SQLite's names for the row id (rowid, _rowid_, oid) that no column
// of the table takes; empty when every one is a column's. Throws
// QuorvaneError when SQLite cannot read the table.
QString freeRowId(sqlite3 *db, const QString &table);

} // namespace RowStatement
