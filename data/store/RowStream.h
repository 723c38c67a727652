#pragma once

#include <QtGlobal>

#include <functional>
#include <span>

class SqliteStatement;
struct sqlite3_stmt;

// One value of a row as it is read, without copying: UTF-8 bytes, valid
// only while the visitor that was given it runs; data is null for NULL.
struct FieldView
{
    const char *data = nullptr;
    qsizetype size = 0;

    bool isNull() const { return data == nullptr; }
};

// Told each row in turn; returns false to stop.
using RowVisitor = std::function<bool(std::span<const FieldView> row)>;

// The values of the statement's current row, its first row.size() columns.
void readFields(sqlite3_stmt *statement, std::span<FieldView> row);

// Runs a statement and tells the visitor every row it gives, in one pass.
// Returns false when the visitor stopped. Throws QuorvaneError.
bool streamRows(SqliteStatement &statement, const RowVisitor &visit, int columns = -1);
