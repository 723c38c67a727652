// Builds a small store from the input (text with any bytes, NULL, numbers,
// blobs), indexes it with small blocks and dictionaries, and runs the
// search's statements for criteria from the input, and a statement taken
// whole from the input, on the index and on SQLite: whatever the index
// answers must be exactly SQLite's answer. Aborts on the first difference.

#include "data/store/EnterpriseTable.h"
#include "data/search/JetFunctions.h"
#include "data/store/QuorvaneError.h"
#include "data/search/Search.h"
#include "data/search/SearchIndex.h"
#include "data/store/Sqlite.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

constexpr int maxRows = 48;
constexpr size_t maxValueBytes = 48;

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

void compare(SearchIndex &index, const SqliteDatabase &db, const QString &sql)
{
    if (sql.startsWith(rowStatementHead)) {
        if (const auto ids = index.rowIds(sql)) {
            const auto expected = sqliteRows(db, sql);
            if (!expected || *ids != *expected)
                differs("rows", sql);
        }
    }
    if (const auto count = index.count(sql)) {
        const auto expected = sqliteCount(db, sql);
        if (!expected || *count != *expected)
            differs("count", sql);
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
        const int rows = input.ConsumeIntegralInRange(0, maxRows);
        for (int r = 0; r < rows; ++r) {
            for (int c = 1; c <= 6; ++c) {
                const std::string bytes = input.ConsumeRandomLengthString(maxValueBytes);
                sqlite3_stmt *s = insert.handle();
                switch (input.ConsumeIntegralInRange(0, 7)) {
                case 0:
                    sqlite3_bind_null(s, c);
                    break;
                case 1:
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
            insert.reset();
        }
    }
    if (input.ConsumeBool())
        db->exec("DELETE FROM 外商 WHERE rowid % 3 = 0");
    registerJetFunctions(db->handle());

    SearchIndex::setLayout(64, input.ConsumeIntegralInRange<size_t>(1, 8));
    SearchIndex::setThreadCount(input.ConsumeIntegralInRange(1, 3));
    SearchIndex index(db);
    SearchIndex::setLayout(0, 0);
    if (index.waitUntilBuilt() != SearchIndex::State::Ready)
        std::abort(); // a plain table of the six columns must always be indexed

    SearchCriteria criteria;
    for (QString *field : {&criteria.tradeCode, &criteria.businessScope, &criteria.companyName,
                           &criteria.trade, &criteria.province, &criteria.address}) {
        if (input.ConsumeBool())
            *field = QString::fromUtf8(input.ConsumeRandomLengthString(64));
    }
    if (const auto statements = BuildSearchStatement(criteria)) {
        if (!index.answers(statements->rows) && !statements->rows.contains(QChar(0)))
            differs("not answered", statements->rows);
        compare(index, *db, statements->rows);
        compare(index, *db, statements->count);
    }
    // A statement put together from pieces of the search's own and from
    // input text, for the reading of the statement's text: valid, nearly
    // valid and broken forms alike.
    static const char *const pieces[] = {" AND 行业代码 like '",
                                         " AND InStr(1,LCase(经营范围),LCase('",
                                         "'),0)<>0",
                                         " AND 公司名称 like '",
                                         " AND 行业 like '",
                                         " AND 省份 like '",
                                         " AND 地址 like '",
                                         "'",
                                         "''",
                                         "%",
                                         "_",
                                         " OR ",
                                         " AND ",
                                         ";",
                                         " ",
                                         ")",
                                         "经营范围"};
    QByteArray sql = (input.ConsumeBool() ? rowStatementHead : countStatementHead).toUtf8();
    while (input.remaining_bytes() > 0) {
        const size_t k = input.ConsumeIntegralInRange<size_t>(0, std::size(pieces));
        if (k == std::size(pieces))
            sql += QByteArray::fromStdString(input.ConsumeRandomLengthString(16));
        else
            sql += pieces[k];
    }
    compare(index, *db, QString::fromUtf8(sql));
    return 0;
}
