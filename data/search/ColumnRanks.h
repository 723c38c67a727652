#pragma once

#include "data/store/EnterpriseStore.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <span>
#include <vector>

class Connection;
class SqliteDatabase;

// One column of a table in the order people read it: every row's value
// placed among all the column's values as QCollator places them for
// Chinese (pinyin for Chinese characters; digits, codes and telephone
// numbers as text). Computed once, a result of any size is then sorted or
// counted by this column without reading or comparing a single value.
class ColumnRanks final
{
public:
    // Reads the column of every row and ranks its distinct values. The
    // progress is told how far it is, in steps out of a total; when it
    // returns false the work stops and nothing is returned. Throws
    // QuorvaneError.
    static std::shared_ptr<const ColumnRanks> compute(SqliteDatabase &db, const QString &table,
                                                      const QString &column,
                                                      const LoadProgress &progress = {});

    const QString &column() const { return m_column; }
    qint64 rowCount() const { return qint64(m_rowIds.size()); }

    // The row's place in the column's order: equal values share a rank, and
    // NULL and empty text, which look alike in every view, share
    // blankRank(), after every other value.
    quint32 rank(qint64 rowId) const { return m_valueRank[valueId(rowId)]; }
    quint32 blankRank() const { return m_blankRank; }

    // The row's value, as an index into values(): equal texts share one,
    // NULL has its own.
    quint32 valueId(qint64 rowId) const;
    quint32 valueRank(quint32 valueId) const { return m_valueRank[valueId]; }
    // The distinct values, NULL as a null QString. Empty when the column
    // holds too many distinct values to keep their texts (names, addresses):
    // it can be sorted by, not counted by.
    const QStringList &values() const { return m_values; }

    // What computing took.
    qint64 milliseconds() const { return m_milliseconds; }

private:
    ColumnRanks() = default;

    QString m_column;
    // The table's row ids in its order, and each row's value.
    std::vector<qint64> m_rowIds;
    std::vector<quint32> m_valueIds;
    bool m_dense = false; // m_rowIds[i] == m_rowIds[0] + i throughout
    std::vector<quint32> m_valueRank;
    quint32 m_blankRank = 0;
    QStringList m_values;
    qint64 m_milliseconds = 0;
};

// The ranks of the columns of 外商 that were asked for, per connection: each
// computed the first time it is needed, and again once the connection reads
// another database.
class ColumnRankCache final
{
public:
    std::shared_ptr<const ColumnRanks> ranks(Connection &connection, const QString &column,
                                             const LoadProgress &progress = {});
    // Whether ranks() would answer at once.
    bool holds(Connection &connection, const QString &column);

private:
    void follow(Connection &connection);

    std::weak_ptr<SqliteDatabase> m_db;
    std::map<QString, std::shared_ptr<const ColumnRanks>> m_ranks;
};

// The order of a result sorted by a column: the places, in the result's own
// order, of its rows from the first shown to the last. Rows of equal value
// keep the result's order, and blanks come last either way.
std::vector<quint32> sortedOrder(const ColumnRanks &ranks, std::span<const qint64> rowIds,
                                 Qt::SortOrder order);
