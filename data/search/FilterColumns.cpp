/*
 * Reads a column of the 外商 table in row-id order and folds each value into one byte string with
 * per-row offsets and a null bitmap, cached per name and variants flag. All cached columns share
 * one row-id list, so reading a column whose ids differ drops every cached column and raises the
 * generation. Pinyin reading sets are built lazily.
 */
#include "data/search/FilterColumns.h"

#include "data/search/IndexImage.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/PinyinReadings.h"
#include "data/store/QuorvaneError.h"
#include "data/store/RowStatement.h"
#include "data/store/Sqlite.h"
#include "data/store/TextForms.h"

#include <sqlite3.h>

void FilterColumns::FoldedColumn::makeSets() const
{
    // call_once builds the sets only once, even when several callers ask at the same time; the
    // reserve guesses about one set per two bytes of folded text.
    std::call_once(m_setsMade, [this] {
        m_sets.reserve(bytes.size() / 2);
        m_setOffsets.reserve(offsets.size());
        m_setOffsets.push_back(0);
        for (size_t row = 0; row < rows(); ++row) {
            PinyinReadings::appendSets(text(row), m_sets);
            m_sets.push_back(0);
            m_setOffsets.push_back(m_sets.size());
        }
    });
}

const FilterColumns::FoldedColumn *FilterColumns::column(sqlite3 *db, const QString &name,
                                                         bool variants)
{
    const auto key = std::make_pair(name, variants);
    if (const auto found = m_columns.find(key); found != m_columns.end())
        return found->second.get();
    try {
        SqliteStatement kind(db, "SELECT type FROM sqlite_master WHERE name = ?1");
        kind.bind(1, EnterpriseTable::name);
        // Only a real table qualifies, so a view or a missing name gives nullptr.
        if (!kind.step() || kind.text(0) != QLatin1String("table"))
            return nullptr;
        const QString rowId = RowStatement::freeRowId(db, EnterpriseTable::name);
        if (rowId.isEmpty())
            return nullptr;
        QString quoted = name;
        quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        // Ordering by the row id makes the ids ascending, which matches rowIds() and lets them be
        // compared directly with the held list.
        SqliteStatement rows(db, QStringLiteral("SELECT \"%1\", %2 FROM %3 ORDER BY %2")
                                     .arg(quoted, rowId, EnterpriseTable::name)
                                     .toUtf8());
        auto column = std::make_unique<FoldedColumn>();
        std::vector<qint64> ids;
        column->offsets.push_back(0);
        std::string folded;
        sqlite3_stmt *stmt = rows.handle();
        while (rows.step()) {
            const size_t row = ids.size();
            ids.push_back(sqlite3_column_int64(stmt, 1));
            // A new 64-bit word of the null bitmap starts at every 64th row, for example at rows
            // 0, 64 and 128.
            if (row % 64 == 0)
                column->nulls.push_back(0);
            if (sqlite3_column_type(stmt, 0) == SQLITE_NULL) {
                RowBits::set(column->nulls, row);
            } else {
                // The text SQLite hands our functions for the value, whatever its type.
                const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
                TextForms::fold({data ? data : "", size_t(sqlite3_column_bytes(stmt, 0))}, variants,
                                folded);
                column->bytes += folded;
            }
            // A null row adds an offset equal to the previous one, so its text is empty; only
            // nulls tells it apart from an empty value.
            column->offsets.push_back(column->bytes.size());
        }
        // Every column is read from the same state of the store; one read
        // from another drops those read before.
        if (ids != m_rowIds) {
            clear();
            m_rowIds = std::move(ids);
        }
        return m_columns.emplace(key, std::move(column)).first->second.get();
    } catch (const QuorvaneError &) {
        // No such column, or the store unreadable: SQLite says which.
        return nullptr;
    }
}

void FilterColumns::clear()
{
    m_columns.clear();
    m_rowIds.clear();
    ++m_generation;
}
