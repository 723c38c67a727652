#pragma once

#include "data/store/RowStream.h"
#include "data/store/Sqlite.h"

#include <QCache>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class DatabaseAccess;

// The row ids of the rows of table that where selects, read on db: those of
// the statement "SELECT * FROM table WHERE where", in its order, as a row
// set keeps them. Nothing when they cannot stand for the rows, which must
// then be read whole: every name for the row id is a column's, the table is
// a view, or SQLite rejects the statement (reading it whole reports SQLite's
// own error). Throws QuorvaneError when running the statement fails.
std::optional<std::vector<qint64>> selectionRowIds(sqlite3 *db, const QString &table,
                                                   const QString &where);

// A read-only row set over one statement: a static snapshot with an exact
// row count and a current row. A selection (the rows of one table that a
// condition selects) keeps only the row ids of its result and fetches the
// rows that are looked at, so a result of a million rows costs a few
// megabytes; any other statement is read whole.
class Query final : public QObject
{
    Q_OBJECT

public:
    explicit Query(DatabaseAccess *store, QObject *parent = nullptr);
    ~Query() override;

    // Replacing the statement of an open row set closes it. Any statement:
    // its rows are read whole when the set opens.
    void setSql(const QString &sql);
    // The rows of table that the condition where selects, in the table's
    // order: the statement "SELECT * FROM table WHERE where", of which only
    // the row ids are kept. A table without row ids (a view) is read whole.
    void setSelection(const QString &table, const QString &where);
    const QString &sql() const { return m_sql; }

    // Runs the statement and stands on the first row. Opens the connection
    // first when it is closed. Throws QuorvaneError; the set stays closed then.
    void open();
    // Opens a selection on row ids already found for it (by the search
    // index, or by selectionRowIds on another connection to the same state
    // of the store), in the statement's order. SQLite still prepares the
    // statement, so one it would reject fails as it would have run.
    void open(std::vector<qint64> rowIds);
    void close();
    bool isOpen() const { return m_open; }

    int recordCount() const;
    // 1-based number of the current row; 0 when closed or empty.
    int recNo() const;
    int currentRow() const { return m_current; } // 0-based, -1 when none
    bool eof() const;

    void first();
    void next();
    void moveTo(int row); // 0-based

    QStringList fieldNames() const { return m_fieldNames; }
    int fieldIndex(const QString &name) const;

    // Values: an invalid QVariant stands for NULL. Reading a row that can
    // no longer be read throws QuorvaneError (and tells the connection).
    QVariant value(int row, int column) const;
    // Display text of a column of the current row; NULL and unknown columns read as "".
    QString fieldText(const QString &name) const;
    QString text(int row, int column) const;
    // Every row, first to last in the set's order, all columns, in one pass
    // over the store rather than a look-up per row; the current row stays
    // where it is and nothing is cached. Returns false when the visitor
    // stopped. Throws QuorvaneError when the store cannot be read.
    bool forEachRow(const RowVisitor &visit) const;
    // The first column of the first row as an integer, as a count statement gives it.
    qint64 firstValueAsInteger() const;

    // A selection's row ids in the table's order, whatever the order shown;
    // empty for a set read whole.
    std::span<const qint64> tableRowIds() const { return m_rowIds; }
    // Shows the rows in another order: order[i] is the place, in the
    // table's order, of the row shown i-th; an empty order gives the table's
    // order back. The current row stays on the same company; the views read
    // the set again. Closing or reopening the set drops the order.
    void setOrder(std::vector<quint32> order);
    bool isOrdered() const { return !m_order.empty(); }

Q_SIGNALS:
    // After every change of the current row, and after an open that found a row.
    void afterScroll();
    // After the set was opened or closed.
    void stateChanged();

private:
    using Row = QList<QVariant>;

    void openWith(std::optional<std::vector<qint64>> rowIds);
    bool openKeyset(std::optional<std::vector<qint64>> &rowIds);
    void openMaterialized();
    const Row *row(int index) const;
    // The place in the table's order of the row shown at index.
    size_t tablePlace(int index) const
    {
        return m_order.empty() ? size_t(index) : m_order[size_t(index)];
    }

    DatabaseAccess *m_store;
    QString m_sql;
    // A selection's table and condition; empty for any other statement.
    QString m_table;
    QString m_where;
    bool m_open = false;
    int m_current = -1;
    bool m_eof = true;
    QStringList m_fieldNames;

    std::shared_ptr<SqliteDatabase> m_db;
    // Keyset mode: the row ids, one statement that fetches a row by id,
    // and the one that gave the ids, which also gives the rows in one pass.
    std::vector<qint64> m_rowIds;
    QByteArray m_keysetSql;
    // The name the statements read the row id by.
    QString m_rowIdName;
    // The ids were found before the set opened, by another run of
    // m_keysetSql.
    bool m_idsGiven = false;
    std::unique_ptr<SqliteStatement> m_fetch;
    // Rows by their place in the table's order, so that sorting keeps them.
    mutable QCache<size_t, Row> m_cache;
    // Otherwise: every row.
    std::vector<Row> m_rows;
    bool m_keyset = false;
    std::vector<quint32> m_order;
};
