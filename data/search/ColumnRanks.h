#pragma once

#include "data/search/TextRanks.h"
#include "data/store/EnterpriseStore.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <span>
#include <vector>

class SqliteDatabase;

// One column of a table in the order people read it: every row's value
// placed among all the column's values as QCollator places them for
// Chinese (pinyin for Chinese characters; digits, codes and telephone
// numbers as text). Computed once, a result of any size is then sorted or
// counted by this column without reading or comparing a single value.
class ColumnRanks final
{
public:
    // What ranks are made of, computed here or read back from a file.
    struct Data
    {
        QString column;
        // The table's row ids in its order: from firstId on without a gap
        // (rowIds then empty), or else all of them.
        size_t rowCount = 0;
        qint64 firstId = 0;
        std::vector<qint64> rowIds;
        // Per row, in the table's order: its value's id while the values
        // are kept, its rank otherwise.
        std::vector<quint32> codes;
        std::vector<quint32> valueRank; // per value id, while the values are kept
        quint32 blankRank = 0;
        QStringList values; // while kept; NULL is value nullValue
    };
    // The id of NULL among a column's values.
    static constexpr quint32 nullValue = 0;

    // Reads the column of every row and ranks its distinct values
    // (TextRanks) on this many threads (0: one per core). The progress
    // is told how far it is, in steps out of a total; when it returns false
    // the work stops and nothing is returned. Throws QuorvaneError.
    static std::shared_ptr<const ColumnRanks>
    compute(const SqliteDatabase &db, const QString &table, const QString &column,
            const LoadProgress &progress = {}, int threads = 0,
            TextRanks::Method method = TextRanks::Method::Weights);
    // Ranks made of data read back; nothing when it is not what compute()
    // makes: every code a value or a rank, the counts in agreement, the row
    // ids ascending and kept only when they have a gap, the ranks running
    // from 0 to blankRank without a gap, and while the values are kept (no
    // more than are kept for), each distinct and ranked blank exactly when
    // it is NULL or empty.
    static std::shared_ptr<const ColumnRanks> fromData(Data &&data);
    const Data &data() const { return m_data; }

    // The collator's order, told apart from another's: ranks made under
    // other rules (another ICU) would sort wrong.
    static quint32 collationFingerprint();

    const QString &column() const { return m_data.column; }
    qint64 rowCount() const { return qint64(m_data.rowCount); }

    // The row's place in the column's order: equal values share a rank, and
    // NULL and empty text, which look alike in every view, share
    // blankRank(), after every other value.
    quint32 rank(qint64 rowId) const;
    quint32 blankRank() const { return m_data.blankRank; }

    // For a column whose values are kept: the row's value, as an index into
    // values() (equal texts share one, NULL has its own), and its rank.
    quint32 valueId(qint64 rowId) const;
    quint32 valueRank(quint32 valueId) const { return m_data.valueRank[valueId]; }
    // The distinct values, NULL as a null QString. Empty when the column
    // holds too many distinct values to keep their texts (names, addresses):
    // it can be sorted by, not counted by.
    const QStringList &values() const { return m_data.values; }

    // What computing took.
    qint64 milliseconds() const { return m_milliseconds; }

    // The most distinct values a column's texts are kept for, and the
    // fewest that are sorted on two threads, for ranks computed from now
    // on; 0 restores the default. Small values let a small table take the
    // paths of a large one.
    static void setLimits(size_t keptValues, size_t parallelSortFrom);

private:
    ColumnRanks() = default;
    // The row's place in the table, or -1.
    qint64 placeOf(qint64 rowId) const;
    bool holdsTogether() const;

    Data m_data;
    qint64 m_milliseconds = 0;
};

// The order of a result sorted by a column: the places, in the result's own
// order, of its rows from the first shown to the last. Rows of equal value
// keep the result's order, and blanks come last either way.
std::vector<quint32> sortedOrder(const ColumnRanks &ranks, std::span<const qint64> rowIds,
                                 Qt::SortOrder order);
