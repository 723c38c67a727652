#pragma once

#include <QString>
#include <QtGlobal>

#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;

// The columns that filters read, each held in memory as the filters match
// it: every value folded once (TextForms::fold, with or without variant
// forms) and laid end to end, read from the store on first use and kept for
// the session's store. The index holds only the six searched columns, and
// folded for Jet's LIKE and LCase; a filter may name any column.
class FilterColumns final
{
public:
    struct FoldedColumn
    {
        std::string bytes;
        std::vector<quint64> offsets; // rows + 1
        std::vector<quint64> nulls;   // RowBits
        size_t rows() const { return offsets.size() - 1; }
        std::string_view text(size_t row) const
        {
            return std::string_view(bytes).substr(offsets[row], offsets[row + 1] - offsets[row]);
        }
        // Each value's characters as reading sets (PinyinReadings), made on
        // first use by a pinyin filter: every row's laid end to end, each
        // followed by a 0 (no reading), so that a run never spans two rows;
        // row r's start at setOffsets()[r].
        void makeSets() const;
        std::span<const quint16> sets() const { return m_sets; }
        std::span<const quint64> setOffsets() const { return m_setOffsets; }

    private:
        mutable std::once_flag m_setsMade;
        mutable std::vector<quint16> m_sets;
        mutable std::vector<quint64> m_setOffsets;
    };

    // The column of table 外商, folded with or without variants, read from
    // db on first use; nullptr when the table cannot be read so (a view, no
    // free name for the row id, no such column), SQLite then answers.
    const FoldedColumn *column(sqlite3 *db, const QString &name, bool variants);
    // The rows' ids, ascending, in the order of every column's values.
    std::span<const qint64> rowIds() const { return m_rowIds; }
    // Drops everything: the store closed or changed.
    void clear();
    // Raised whenever the columns held are dropped (their pointers with them).
    quint64 generation() const { return m_generation; }

private:
    quint64 m_generation = 0;
    std::vector<qint64> m_rowIds;
    std::map<std::pair<QString, bool>, std::unique_ptr<FoldedColumn>> m_columns;
};
