// Builds a small store from the input (text with any bytes, NULL, numbers,
// blobs), indexes it with small blocks and dictionaries, and runs the
// search for criteria from the input on the index and SQLite's statements
// on SQLite: whatever the index answers must be exactly SQLite's answer. Aborts on the first
// difference.

#include "data/search/IndexBuilder.h"
#include "data/search/Search.h"
#include "data/search/SearchIndex.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/JetFunctions.h"
#include "data/store/Parallel.h"
#include "data/store/QuorvaneError.h"
#include "data/store/Sqlite.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

// Caps keep each input small: at most 48 rows, and each value's bytes at most 48 long.
constexpr int maxRows = 48;
constexpr size_t maxValueBytes = 48;

// Expects sql to begin with "SELECT *" and turns it into "SELECT *, rowid", so the last column is
// the row id. For example, "SELECT * FROM 外商 WHERE …" becomes "SELECT *, rowid FROM 外商 WHERE …". A
// statement SQLite rejects gives nullopt instead of an exception.
std::optional<std::vector<qint64>> sqliteRows(const SqliteDatabase &db, const QString &sql)
{
    QString ids = sql;
    ids.replace(0, QStringLiteral("SELECT *").size(), QStringLiteral("SELECT *, rowid"));
    try {
        SqliteStatement statement(db.handle(), ids.toUtf8());
        std::vector<qint64> result;
        const int last = statement.columnCount() - 1;
        while (statement.step())
            result.push_back(statement.int64(last));
        return result;
    } catch (const QuorvaneError &) {
        return std::nullopt;
    }
}

// Reads the first column of the first row, and gives nullopt when there is no row or SQLite fails.
std::optional<qint64> sqliteCount(const SqliteDatabase &db, const QString &sql)
{
    try {
        SqliteStatement statement(db.handle(), sql.toUtf8());
        if (!statement.step())
            return std::nullopt;
        return statement.int64(0);
    } catch (const QuorvaneError &) {
        return std::nullopt;
    }
}

[[noreturn]] void differs(const char *what, const QString &sql)
{
    std::fprintf(stderr, "index and SQLite differ (%s): %s\n", what, sql.toUtf8().constData());
    std::abort();
}

// Checks only what the index answers; nullopt from the index skips that check. A SQLite failure
// where the index did answer counts as a difference.
void compare(SearchIndex &index, const SqliteDatabase &db, const SearchStatements &search)
{
    if (const auto ids = index.rowIds(search.conditions)) {
        const auto expected = sqliteRows(db, search.rows);
        if (!expected || *ids != *expected)
            differs("rows", search.rows);
    }
    if (const auto count = index.count(search.conditions)) {
        const auto expected = sqliteCount(db, search.count);
        if (!expected || *count != *expected)
            differs("count", search.count);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    auto db = std::make_shared<SqliteDatabase>(SqliteDatabase::openInMemory());
    db->exec(EnterpriseTable::createStatement());
    {
        SqliteStatement insert(db->handle(),
                               "INSERT INTO 外商 (行业代码, 经营范围, 公司名称, 行业, 省份, 地址) "
                               "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        // Zero rows is allowed, which gives an empty table to index.
        const int rows = input.ConsumeIntegralInRange(0, maxRows);
        for (int r = 0; r < rows; ++r) {
            for (int c = 1; c <= 6; ++c) {
                // The bytes are consumed for every column, even when NULL, an integer or a double
                // is bound instead.
                const std::string bytes = input.ConsumeRandomLengthString(maxValueBytes);
                sqlite3_stmt *s = insert.handle();
                // Values 4 to 7 all bind text, so text is chosen four times in eight.
                switch (input.ConsumeIntegralInRange(0, 7)) {
                case 0:
                    sqlite3_bind_null(s, c);
                    break;
                case 1:
                    // SQLITE_TRANSIENT makes SQLite copy the bytes, because bytes is destroyed at
                    // the end of each column's iteration.
                    sqlite3_bind_blob(s, c, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT);
                    break;
                case 2:
                    sqlite3_bind_int64(s, c, input.ConsumeIntegral<int64_t>());
                    break;
                case 3:
                    sqlite3_bind_double(s, c, input.ConsumeFloatingPoint<double>());
                    break;
                default:
                    sqlite3_bind_text(s, c, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT);
                }
            }
            insert.step();
            // Resetting lets the same prepared insert run for the next row; all six parameters are
            // bound again each time.
            insert.reset();
        }
    }
    // Deleting every third rowid leaves gaps in the row ids the index must reproduce.
    if (input.ConsumeBool())
        db->exec("DELETE FROM 外商 WHERE rowid % 3 = 0");
    // Registered on the connection before compare runs the search statements on SQLite.
    registerJetFunctions(db->handle());

    // Blocks of 64 rows, and from 1 to 8 for the second setting. The layout is restored to 0, 0
    // right after the index is constructed.
    IndexBuilder::setLayout(64, input.ConsumeIntegralInRange<size_t>(1, 8));
    Parallel::setThreadCount(input.ConsumeIntegralInRange(1, 3));
    SearchIndex index(db, {}); // no identity: no file is read or written
    IndexBuilder::setLayout(0, 0);
    // Waits for the build to end.
    if (index.waitUntilBuilt() != SearchIndex::State::Ready)
        std::abort(); // a plain table of the six columns must always be indexed

    SearchCriteria criteria;
    // Each criterion is set with an even chance from up to 64 input bytes; the rest stay empty.
    for (const SearchCriterion &criterion : searchCriteriaTable()) {
        if (input.ConsumeBool())
            criteria.*criterion.value = QString::fromUtf8(input.ConsumeRandomLengthString(64));
    }
    // Criteria that build no statement are not checked at all.
    if (const auto statements = BuildSearchStatement(criteria)) {
        // The index declining to answer is itself a difference, unless the rows statement contains
        // a NUL character.
        if (!index.answers(statements->conditions) && !statements->rows.contains(QChar(0)))
            differs("not answered", statements->rows);
        compare(index, *db, *statements);
    }
    return 0;
}
