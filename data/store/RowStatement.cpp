/*
 * Builds the SQL text of each row-reading statement from table, row-id and condition names, pasted
 * in unquoted. freeRowId() probes the table's column names to pick a row-id alias that no column
 * takes.
 */
#include "data/store/RowStatement.h"

#include "data/store/Sqlite.h"

QString RowStatement::all(const QString &table)
{
    return QStringLiteral("SELECT * FROM %1").arg(table);
}

QString RowStatement::selection(const QString &table, const QString &where)
{
    return QStringLiteral("SELECT * FROM %1 WHERE %2").arg(table, where);
}

QString RowStatement::selectionWithRowId(const QString &table, const QString &rowId,
                                         const QString &where)
{
    // Without a condition the WHERE clause is left out, rather than emitting an empty one.
    if (where.isEmpty())
        return QStringLiteral("SELECT *, %1 FROM %2").arg(rowId, table);
    return QStringLiteral("SELECT *, %1 FROM %2 WHERE %3").arg(rowId, table, where);
}

QString RowStatement::pickedRows(const QString &table, const QString &rowId, const QString &picked)
{
    // Bounding the row id with ?1 and ?2 lets SQLite scan only that range of the table, and the
    // picking function is asked only about rows within it.
    return QStringLiteral("SELECT *, %1 FROM %2 WHERE %1 BETWEEN ?1 AND ?2 AND %3(?3, %1)")
        .arg(rowId, table, picked);
}

QString RowStatement::byRowId(const QString &table, const QString &rowId)
{
    return QStringLiteral("SELECT * FROM %1 WHERE %2 = ?1").arg(table, rowId);
}

QString RowStatement::freeRowId(sqlite3 *db, const QString &table)
{
    // A column may itself be called rowid; then one of SQLite's other names
    // for the row id is used.
    const SqliteStatement probe(db, all(table).toUtf8());
    const QStringList names = probe.columnNames();
    for (const QString &alias :
         {QStringLiteral("rowid"), QStringLiteral("_rowid_"), QStringLiteral("oid")}) {
        // Compared ignoring case, as SQL names are.
        if (!names.contains(alias, Qt::CaseInsensitive))
            return alias;
    }
    // All three aliases are taken by columns.
    return {};
}
