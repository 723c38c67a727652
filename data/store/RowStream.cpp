/*
 * Streams a prepared SQLite statement's rows to a visitor without copying values. streamRows steps
 * the statement, and readFields fills one reused vector of FieldView with pointers into SQLite's
 * column buffers, which the next step invalidates.
 */
#include "data/store/RowStream.h"

#include "data/store/Sqlite.h"

#include <sqlite3.h>

#include <vector>

void readFields(sqlite3_stmt *statement, std::span<FieldView> row)
{
    for (size_t c = 0; c < row.size(); ++c) {
        // Checked before the text is read, so a NULL keeps data null and isNull() tells it apart
        // from an empty string.
        if (sqlite3_column_type(statement, int(c)) == SQLITE_NULL) {
            row[c] = {};
            continue;
        }
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, int(c)));
        // An empty text may come back as a null pointer; it is not NULL.
        row[c] = {text ? text : "", sqlite3_column_bytes(statement, int(c))};
    }
}

bool streamRows(SqliteStatement &statement, const RowVisitor &visit, int columns)
{
    if (columns < 0)
        columns = statement.columnCount();
    // One buffer serves every row; each step overwrites it.
    std::vector<FieldView> row(size_t(qMax(columns, 0)));
    sqlite3_stmt *const handle = statement.handle();
    while (statement.step()) {
        readFields(handle, row);
        if (!visit(row))
            return false;
    }
    return true;
}
