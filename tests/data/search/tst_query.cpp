// Row sets and the data source: positioning, the notifications views rely
// on, and that the keyset path gives the rows the statement means.

#include "data/jet/Connection.h"
#include "data/search/DataSource.h"
#include "data/search/Query.h"
#include "data/store/DatabaseLocation.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/JetFunctions.h"
#include "data/store/QuorvaneError.h"
#include "data/store/RowFetch.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <sqlite3.h>

#include "TestStores.h"

namespace {

// The enterprise table's column definitions as UTF-8, spliced into the hand-written CREATE TABLE
// schemas of sameRowsAsWritten_data.
const QByteArray columns = EnterpriseTable::columnDefinitions().toUtf8();

// Fills table `table` (already created) with `rows` companies.
void fill(SqliteDatabase &db, const QByteArray &table, int rows)
{
    // (i * 7) % 5 runs through all five provinces, since 7 and 5 share no factor: i = 0..4 gives
    // 广东省, 广西壮族自治区, 上海市, 江苏省, 北京市. That makes two rows in five start with 广, e.g. 3600 of 9000.
    const char *provinces[] = {"广东省", "江苏省", "广西壮族自治区", "北京市", "上海市"};
    QList<CompanyRow> companies;
    for (int i = 0; i < rows; ++i) {
        // Codes are E plus five zero-padded digits; every 11th name starts with "Union", every
        // 13th address is a null QString, business scope cycles over three values and trade codes
        // run from C10 to C39.
        companies << CompanyRow{
            {EnterpriseTable::enterpriseCode,
             QStringLiteral("E%1").arg(i, 5, 10, QLatin1Char('0'))},
            {EnterpriseTable::province, provinces[(i * 7) % 5]},
            {EnterpriseTable::companyName, i % 11 == 0 ? QStringLiteral("Union 联合电子%1").arg(i)
                                                       : QStringLiteral("电子公司%1").arg(i)},
            {EnterpriseTable::address, i % 13 == 0 ? QString() : QStringLiteral("路%1号").arg(i)},
            {EnterpriseTable::businessScope, QStringLiteral("Software %1").arg(i % 3)},
            {EnterpriseTable::tradeCode, QStringLiteral("C%1").arg(10 + i % 30)},
            {EnterpriseTable::postcode, "100000"},
            {EnterpriseTable::trade, "电子"},
            {EnterpriseTable::telephone, "010"},
            {EnterpriseTable::fax, QVariant()}};
    }
    insertCompanies(db, companies, QString::fromUtf8(table));
}

QString makeStore(const QTemporaryDir &dir, const QByteArray &schema, int rows,
                  const QByteArray &table = "外商")
{
    // The file name is fixed, so each temporary directory holds one store; init() builds m_dir's
    // store only once, because m_path is kept.
    const QString path = dir.filePath(QStringLiteral("zoradu.dll"));
    SqliteDatabase db = SqliteDatabase::openForWriting(path);
    // Turning off syncing speeds the writing of up to 20,000 rows into a throwaway file.
    db.exec("PRAGMA synchronous = OFF");
    db.exec(schema);
    fill(db, table, rows);
    return path;
}

// The standard table plus an INTEGER 注册资本 column that fill() never sets, giving the 11 columns
// that values() lists.
QString plainSchema()
{
    return QString::fromUtf8(
        EnterpriseTable::createStatement({QStringLiteral("注册资本 INTEGER")}));
}

// Every row of the statement as SQLite gives it when run as written.
QList<QVariantList> asWritten(const QString &path, const QString &sql)
{
    // A read-only connection of its own with the Jet functions registered gives the reference
    // result; every value is read as text and NULL as an invalid QVariant, the form rowsOf() must
    // match.
    SqliteDatabase db = SqliteDatabase::openReadOnly(path);
    registerJetFunctions(db.handle());
    SqliteStatement statement(db.handle(), sql.toUtf8());
    QList<QVariantList> rows;
    while (statement.step()) {
        QVariantList row;
        for (int c = 0; c < statement.columnCount(); ++c)
            row << (statement.isNull(c) ? QVariant() : QVariant(statement.text(c)));
        rows << row;
    }
    return rows;
}

QList<QVariantList> rowsOf(const Query &query)
{
    QList<QVariantList> rows;
    // Reads each cell by row and column through Query::value, with no positioning and no
    // notifications involved.
    for (int r = 0; r < query.recordCount(); ++r) {
        QVariantList row;
        for (int c = 0; c < query.fieldNames().size(); ++c)
            row << query.value(r, c);
        rows << row;
    }
    return rows;
}

} // namespace

class TestQuery final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void positioningAndNotifications_data();
    void positioningAndNotifications();
    void emptyAndFailingResults();
    void values();
    void count();
    void rowsOutliveTheConnection();
    void sameRowsAsWritten_data();
    void sameRowsAsWritten();
    void manyRowsInAnyOrder();
    void everyRowEitherWay_data();
    void everyRowEitherWay();
    void dataSourceSuspendsViews();

private:
    QTemporaryDir m_dir;
    QString m_path;
    std::unique_ptr<Connection> m_connection;
};

void TestQuery::init()
{
    // Any warning fails the test.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    // The three-row store is built on the first init() and shared by later tests; each test gets a
    // fresh Connection to it.
    if (m_path.isEmpty())
        m_path = makeStore(m_dir, plainSchema().toUtf8(), 3);
    m_connection = std::make_unique<Connection>();
    m_connection->setConnectionString(
        DatabaseLocation::connectionString(m_path, DatabaseLocation::password));
}

void TestQuery::positioningAndNotifications_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("selection");
    // The first reads by row ids, the second reads the whole result.
    QTest::newRow("keyset") << "1=1" << true;
    QTest::newRow("materialized") << "SELECT * FROM 外商 WHERE 1=1" << false;
}

void TestQuery::positioningAndNotifications()
{
    QFETCH(QString, sql);
    QFETCH(bool, selection);
    Query query(m_connection.get());
    QSignalSpy scrolled(&query, &Query::afterScroll);
    QSignalSpy state(&query, &Query::stateChanged);

    QVERIFY(!query.isOpen());
    QCOMPARE(query.recNo(), 0);
    QVERIFY(query.eof());
    const auto setStatement = [&] {
        if (selection)
            query.setSelection(QStringLiteral("外商"), sql);
        else
            query.setSql(sql);
    };
    setStatement();
    QCOMPARE(state.count(), 0); // replacing the text of a closed set says nothing

    // Opening raises one stateChanged and one afterScroll, as it lands on row 1; recNo is 1-based
    // and 0 while closed.
    query.open();
    QVERIFY(query.isOpen());
    QCOMPARE(state.count(), 1);
    QCOMPARE(scrolled.count(), 1);
    QCOMPARE(query.recordCount(), 3);
    QCOMPARE(query.recNo(), 1);
    QVERIFY(!query.eof());

    // The report's walk: each move raises one notification, the step past
    // the end none.
    QStringList seen;
    // first() to the row it is already on still notifies; the loop's three moves add 3, and its
    // final next() past the end adds none while recNo stays 3.
    for (query.first(); !query.eof(); query.next())
        seen << query.fieldText(QStringLiteral("企业代码"));
    QCOMPARE(seen, (QStringList{"E00000", "E00001", "E00002"}));
    QCOMPARE(scrolled.count(), 1 + 3);
    QCOMPARE(query.recNo(), 3);
    query.next();
    QCOMPARE(scrolled.count(), 4);
    QVERIFY(query.eof());

    // moveTo takes a 0-based row, so moveTo(1) gives recNo 2; moving to the current row or to a
    // row out of range (-1, 3, 99) raises nothing.
    query.moveTo(1);
    QCOMPARE(scrolled.count(), 5);
    QCOMPARE(query.recNo(), 2);
    QVERIFY(!query.eof());
    for (int row : {1, -1, 3, 99})
        query.moveTo(row);
    QCOMPARE(scrolled.count(), 5);
    QCOMPARE(query.recNo(), 2);

    // Reopening closes first and notifies both ways.
    query.open();
    QCOMPARE(state.count(), 3);
    QCOMPARE(scrolled.count(), 6);
    QCOMPARE(query.recNo(), 1);

    // Replacing the statement of an open set closes it: one stateChanged, no scroll. Later moves
    // and close() on the closed set stay silent.
    setStatement();
    QVERIFY(!query.isOpen());
    QCOMPARE(state.count(), 4);
    QCOMPARE(query.recordCount(), 0);
    QCOMPARE(query.recNo(), 0);
    QVERIFY(query.eof());
    QCOMPARE(query.fieldText(QStringLiteral("企业代码")), QString());
    query.first();
    query.next();
    query.moveTo(0);
    QCOMPARE(scrolled.count(), 6);
    query.close();
    QCOMPARE(state.count(), 4);
}

void TestQuery::emptyAndFailingResults()
{
    Query query(m_connection.get());
    QSignalSpy scrolled(&query, &Query::afterScroll);
    QSignalSpy state(&query, &Query::stateChanged);

    // An empty result opens and still has the header of 11 fields, but raises no afterScroll,
    // since there is no row; both * and 外商.* give the same header.
    for (const char *sql : {"SELECT * FROM 外商 WHERE 1=0", "SELECT 外商.* FROM 外商 WHERE 1=0"}) {
        query.setSql(QString::fromUtf8(sql));
        query.open();
        QVERIFY(query.isOpen());
        QCOMPARE(query.recordCount(), 0);
        QCOMPARE(query.recNo(), 0);
        QVERIFY(query.eof());
        QCOMPARE(query.fieldNames().size(), 11); // the header of an empty result
        query.first();
        query.next();
    }
    QCOMPARE(scrolled.count(), 0);
    QCOMPARE(state.count(), 3); // open, close by setSql, open

    // Each bad statement, whether it fails at prepare or at run, as InStr with start 0 does,
    // throws QuorvaneError and leaves the set closed with no fields. Only the first setSql, which
    // closes the set opened above, changes state, hence 4.
    for (const char *sql : {"SELECT * FROM 外商 WHERE 没有这列 = 1", "SELECT * FROM 没有这表",
                            "SELECT * FROM 外商 WHERE InStr(0, 省份, 'a') > 0", "", "garbage",
                            "SELECT 1; SELECT 2"}) {
        query.setSql(QString::fromUtf8(sql));
        QVERIFY_THROWS_EXCEPTION(QuorvaneError, query.open());
        QVERIFY(!query.isOpen());
        QCOMPARE(query.recordCount(), 0);
        QVERIFY(query.fieldNames().isEmpty());
    }
    QCOMPARE(scrolled.count(), 0);
    QCOMPARE(state.count(), 4);
}

void TestQuery::values()
{
    Query query(m_connection.get());
    query.setSql(QStringLiteral("SELECT * FROM 外商 WHERE 1=1"));
    query.open();
    QCOMPARE(query.fieldNames(),
             (QStringList{"企业代码", "省份", "公司名称", "地址", "经营范围", "行业代码", "邮编",
                          "行业", "电话", "传真", "注册资本"}));
    // Row 0's name starts with Union because 0 % 11 == 0.
    QCOMPARE(query.fieldText(QStringLiteral("公司名称")), QStringLiteral("Union 联合电子0"));
    // NULL: an invalid value, read as empty text.
    const int fax = query.fieldIndex(QStringLiteral("传真"));
    QVERIFY(!query.value(0, fax).isValid());
    QCOMPARE(query.fieldText(QStringLiteral("传真")), QString());
    QCOMPARE(query.fieldText(QStringLiteral("注册资本")), QString());
    QCOMPARE(query.fieldText(QStringLiteral("没有这列")), QString());
    // Row 7 and column 99 are out of range: both give an invalid value, not an error.
    QVERIFY(!query.value(0, 99).isValid());
    QVERIFY(!query.value(7, 0).isValid());
    // text() reads any row by index without moving the current record.
    QCOMPARE(query.text(2, 0), QStringLiteral("E00002"));
}

void TestQuery::count()
{
    Query query(m_connection.get());
    // firstValueAsInteger reads the single value of the result.
    query.setSql(QStringLiteral("SELECT Count(*) as totalcount FROM 外商 WHERE 1=1"));
    query.open();
    QCOMPARE(query.firstValueAsInteger(), 3);
    query.setSql(QStringLiteral("SELECT Count(*) as totalcount FROM 外商 WHERE 1=0"));
    query.open();
    QCOMPARE(query.firstValueAsInteger(), 0);

    // An empty result and a column of text both throw, as does a closed set.
    for (const char *sql : {"SELECT 企业代码 FROM 外商 WHERE 1=0", "SELECT 省份 FROM 外商"}) {
        query.setSql(QString::fromUtf8(sql));
        query.open();
        QVERIFY_THROWS_EXCEPTION(QuorvaneError, query.firstValueAsInteger());
    }
    query.close();
    QVERIFY_THROWS_EXCEPTION(QuorvaneError, query.firstValueAsInteger());
}

void TestQuery::rowsOutliveTheConnection()
{
    Query query(m_connection.get());
    // The rows stay readable after the connection is closed and even after it is destroyed.
    query.setSql(QStringLiteral("SELECT * FROM 外商 WHERE 1=1"));
    query.open();
    m_connection->close();
    QCOMPARE(query.text(2, 0), QStringLiteral("E00002"));
    m_connection.reset();
    QCOMPARE(query.text(1, 0), QStringLiteral("E00001"));
}

void TestQuery::sameRowsAsWritten_data()
{
    QTest::addColumn<QByteArray>("schema");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("where"); // a selection's; none for a plain statement

    // Five schemas: an indexed table; real columns named rowid and _rowid_, which then refer to
    // those columns and not to SQLite's row id; oid taken as well, leaving no alias; a view, which
    // has no row ids; and a table WITHOUT ROWID. Every statement must give the same rows on each.
    const QByteArray indexed = plainSchema().toUtf8() + ";CREATE INDEX p ON 外商(省份);"
                                                        "CREATE INDEX c ON 外商(行业代码)";
    const QByteArray named = "CREATE TABLE 外商 (" + columns +
                             ", rowid INTEGER, _rowid_ INTEGER);"
                             "CREATE INDEX p ON 外商(省份)";
    const QByteArray allNamed =
        "CREATE TABLE 外商 (" + columns + ", rowid INTEGER, _rowid_ INTEGER, oid INTEGER)";
    const QByteArray view =
        "CREATE TABLE base (" + columns + ");CREATE VIEW 外商 AS SELECT * FROM base WHERE 1=1";
    const QByteArray withoutRowid =
        "CREATE TABLE 外商 (" + columns + ", PRIMARY KEY (企业代码)) WITHOUT ROWID";

    // Plain statements covering UNION, UNION ALL, a subquery, ORDER BY by name and by position,
    // LIMIT with OFFSET, a bracketed table name and GROUP BY.
    const QStringList statements = {
        "SELECT * FROM 外商",
        "SELECT * FROM 外商 WHERE 1=1",
        "SELECT * FROM 外商 WHERE 1=1 AND 省份 like '广%'",
        "SELECT * FROM 外商 WHERE 1=1 AND 行业代码 like 'C1%' AND 公司名称 like '%电子%'",
        "SELECT * FROM 外商 WHERE 省份 > '北' AND 行业代码 = 'C13'",
        "select * from 外商 where 公司名称 like '%union%'",
        "SELECT * FROM 外商 WHERE 省份 like '广%' UNION SELECT * FROM 外商 WHERE 省份 like '江%'",
        "SELECT * FROM 外商 WHERE 省份 like '上%' UNION ALL SELECT * FROM 外商 WHERE 1=1",
        "SELECT * FROM 外商 WHERE 省份 IN (SELECT 省份 FROM 外商 WHERE 行业代码 like 'C2%')",
        "SELECT * FROM 外商 WHERE 1=1 ORDER BY 公司名称 DESC",
        "SELECT * FROM 外商 WHERE 1=1 ORDER BY 2, 1",
        "SELECT * FROM 外商 WHERE 1=1 LIMIT 7 OFFSET 3",
        "SELECT * FROM [外商] WHERE 地址 IS NULL",
        "SELECT * FROM 外商 WHERE 1=1 GROUP BY 省份",
    };
    // Selections: the rows of 外商 a condition selects, kept as row ids.
    const QStringList selections = {
        "1=1",
        "1=1 AND 省份 like '广%'",
        "1=1 AND 行业代码 like 'C1%' AND 公司名称 like '%电子%'",
        "省份 > '北' AND 行业代码 = 'C13'",
        "地址 IS NULL",
        "1=1 AND InStr(1,LCase(经营范围),LCase('SOFT'),0)<>0",
    };
    const std::pair<const char *, QByteArray> schemas[] = {
        {"indexed", indexed}, {"rowid columns", named},        {"all aliases taken", allNamed},
        {"view", view},       {"without rowid", withoutRowid},
    };
    for (const auto &[name, schema] : schemas) {
        for (int i = 0; i < statements.size(); ++i)
            QTest::addRow("%s %d", name, i) << schema << statements[i] << QString();
        for (int i = 0; i < selections.size(); ++i)
            QTest::addRow("%s, selection %d", name, i)
                << schema << "SELECT * FROM 外商 WHERE " + selections[i] << selections[i];
    }
}

void TestQuery::sameRowsAsWritten()
{
    QFETCH(QByteArray, schema);
    QFETCH(QString, sql);
    QFETCH(QString, where);

    QTemporaryDir dir;
    // For the view, the rows go into base and 外商 reads them through the view.
    const QString path =
        makeStore(dir, schema, 300, schema.contains("TABLE base") ? "base" : "外商");
    {
        SqliteDatabase db = SqliteDatabase::openForWriting(path);
        // Codes ending in 5 get a fax of 'F' plus the code, so 传真 is not NULL throughout and
        // differs from row to row.
        db.exec("UPDATE " + QByteArray(schema.contains("TABLE base") ? "base" : "外商") +
                " SET 传真 = 'F' || 企业代码 WHERE 企业代码 LIKE '%5'");
        // Where rowid and _rowid_ are real columns, every row's rowid is set to 7 and _rowid_ to
        // NULL; reading rows by those columns instead of real row ids would repeat or lose rows.
        if (schema.contains(" rowid INTEGER"))
            db.exec("UPDATE 外商 SET rowid = 7, _rowid_ = NULL");
    }
    Connection connection;
    connection.setConnectionString(
        DatabaseLocation::connectionString(path, DatabaseLocation::password));
    Query query(&connection);
    if (where.isNull())
        query.setSql(sql);
    else
        query.setSelection(QStringLiteral("外商"), where);
    // A selection must report the same full statement that the plain form is given.
    QCOMPARE(query.sql(), sql);
    query.open();
    const QList<QVariantList> expected = asWritten(path, sql);
    // A non-empty reference keeps the comparison from passing on two empty lists.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(query.recordCount(), expected.size());
    QCOMPARE(rowsOf(query), expected);
}

void TestQuery::manyRowsInAnyOrder()
{
    // More rows than the row cache holds, read back to front and then at
    // random: each read gives its own row.
    QTemporaryDir dir;
    const QString path = makeStore(dir, plainSchema().toUtf8(), 9000);
    const QString where = QStringLiteral("1=1 AND 省份 like '广%'");
    const QList<QVariantList> expected = asWritten(path, "SELECT * FROM 外商 WHERE " + where);
    // 9000 rows, two in five in a 广 province: 3600.
    QCOMPARE(expected.size(), 3600);

    Connection connection;
    connection.setConnectionString(
        DatabaseLocation::connectionString(path, DatabaseLocation::password));
    Query query(&connection);
    query.setSelection(QStringLiteral("外商"), where);
    query.open();
    QCOMPARE(query.recordCount(), expected.size());
    // Back to front first, so no read can lean on the previous one being its neighbour.
    for (int r = query.recordCount() - 1; r >= 0; --r)
        QCOMPARE(query.value(r, 0), expected[r][0]);
    for (int i = 0; i < 20000; ++i) {
        // 7919 shares no factor with 3600 = 2^4·3^2·5^2, so each run of 3600 steps visits every
        // row once, jumping far between reads; 20000 * 7919 still fits in an int.
        const int r = (i * 7919) % query.recordCount();
        QCOMPARE(query.value(r, 2), expected[r][2]);
    }
}

void TestQuery::everyRowEitherWay_data()
{
    QTest::addColumn<QByteArray>("schema");
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("onePass"); // 1 or 0 as the costs choose; -1 not in the table's order

    const QByteArray plain = plainSchema().toUtf8();
    const QByteArray indexed = plain + ";CREATE INDEX p ON 外商(省份)";
    // 20,000 rows over about a thousand pages.
    QTest::newRow("a few rows, by id") << plain << "1=1 AND 企业代码 like '%000'" << 0;
    QTest::newRow("one row") << plain << "企业代码 = 'E12345'" << 0;
    QTest::newRow("two rows far apart, by id") << plain << "企业代码 IN ('E00001', 'E19999')" << 0;
    QTest::newRow("two in five, one pass") << plain << "1=1 AND 省份 like '广%'" << 1;
    QTest::newRow("every row, one pass") << plain << "1=1" << 1;
    QTest::newRow("a hundred rows side by side, one pass")
        << plain << "企业代码 BETWEEN 'E00100' AND 'E00199'" << 1;
    QTest::newRow("in the order of an index") << indexed << "省份 > '北'" << -1;
}

// Every row of a selection, read in one pass or each by its id as the
// costs choose, whether the set found the ids itself or was given them:
// the rows of the statement run as written, in its order, and a visitor
// that stops gets no row more.
void TestQuery::everyRowEitherWay()
{
    QFETCH(QByteArray, schema);
    QFETCH(QString, where);
    QFETCH(int, onePass);

    QTemporaryDir dir;
    // 20,000 rows.
    const QString path = makeStore(dir, schema, 20000);
    const QList<QVariantList> expected = asWritten(path, "SELECT * FROM 外商 WHERE " + where);
    QVERIFY(!expected.isEmpty());

    Connection connection;
    connection.setConnectionString(
        DatabaseLocation::connectionString(path, DatabaseLocation::password));
    connection.open();
    sqlite3 *const db = connection.database()->handle();
    // Empty when no ids can be worked out for the condition; here every case must give them.
    const std::optional<std::vector<qint64>> ids =
        selectionRowIds(db, QStringLiteral("外商"), where);
    QVERIFY(ids);
    // Only ids in ascending table order can be read in one pass; the index-ordered case must
    // report false and skips the cost check.
    QCOMPARE(RowFetch::ascendingIds(*ids), onePass >= 0);
    if (onePass >= 0) {
        // Choosing reads a few pages, not the table: on a connection of its
        // own, every page read is one SQLite's cache misses.
        const SqliteDatabase own = SqliteDatabase::openReadOnly(path);
        int missed = 0, highest = 0;
        QCOMPARE(RowFetch::cheaperInOnePass(own.handle(), QStringLiteral("外商"),
                                            QStringLiteral("rowid"), *ids),
                 onePass == 1);
        // Reads the current cache-miss count into missed; highest is ignored and the 0 leaves the
        // counter unreset.
        sqlite3_db_status(own.handle(), SQLITE_DBSTATUS_CACHE_MISS, &missed, &highest, 0);
        QVERIFY2(missed < 20, qPrintable(QString::number(missed)));
    }

    // Both ways must agree: ids the set finds itself, and the ids computed above passed to open.
    for (const bool given : {false, true}) {
        Query query(&connection);
        query.setSelection(QStringLiteral("外商"), where);
        if (given)
            query.open(*ids);
        else
            query.open();
        QList<QVariantList> read;
        // forEachRow returns true when the visitor accepted every row; each FieldView holds the
        // raw UTF-8 bytes, turned into text to compare with asWritten.
        QVERIFY(query.forEachRow([&](std::span<const FieldView> row) {
            QVariantList values;
            for (const FieldView &field : row)
                values << (field.isNull() ? QVariant()
                                          : QVariant(QString::fromUtf8(field.data, field.size)));
            read << values;
            return true;
        }));
        QCOMPARE(read, expected);

        // The visitor returns false on its stopAfter-th call, and forEachRow must then return
        // false without another call: with 20 rows that is after 3, with one row after 1.
        const int stopAfter = std::min<int>(3, int(expected.size()));
        int visited = 0;
        QCOMPARE(
            query.forEachRow([&](std::span<const FieldView>) { return ++visited < stopAfter; }),
            false);
        QCOMPARE(visited, stopAfter);
    }
}

void TestQuery::dataSourceSuspendsViews()
{
    Query query(m_connection.get());
    DataSource source(&query);
    QCOMPARE(source.dataSet(), &query);
    QSignalSpy changed(&source, &DataSource::dataSetChanged);
    QSignalSpy moved(&source, &DataSource::recordChanged);

    // The relayed notifications: open gives one dataSetChanged and one recordChanged, and next()
    // another recordChanged.
    query.setSql(QStringLiteral("SELECT * FROM 外商 WHERE 1=1"));
    query.open();
    query.next();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(moved.count(), 2);

    // Nested suspensions: nothing is heard until the last resume, which
    // asks for one full refresh.
    source.disableControls();
    source.disableControls();
    QVERIFY(source.controlsDisabled());
    query.first();
    query.next();
    query.open();
    source.enableControls();
    QVERIFY(source.controlsDisabled());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(moved.count(), 2);
    source.enableControls();
    QVERIFY(!source.controlsDisabled());
    QCOMPARE(changed.count(), 2);
    QCOMPARE(moved.count(), 3);
    // An extra resume neither goes below zero nor emits.
    source.enableControls(); // one too many: ignored
    QVERIFY(!source.controlsDisabled());
    QCOMPARE(changed.count(), 2);
    query.next();
    QCOMPARE(moved.count(), 4);

    // The guard resumes even when the walk fails.
    try {
        // The guard suspends on construction and resumes in its destructor, which also runs while
        // the exception unwinds; that resume gives one more full refresh, 3 and 5.
        const DisabledControls guard(&source);
        query.next();
        QVERIFY(source.controlsDisabled());
        throw QuorvaneError(QStringLiteral("打印失败"));
    } catch (const QuorvaneError &) {
    }
    QVERIFY(!source.controlsDisabled());
    QCOMPARE(changed.count(), 3);
    QCOMPARE(moved.count(), 5);
}

QTEST_GUILESS_MAIN(TestQuery)
#include "tst_query.moc"
