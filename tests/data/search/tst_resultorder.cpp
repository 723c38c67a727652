// A result in order and at a glance: the column ranks' pinyin order, the
// row set following it, the counts against SQLite's GROUP BY, and the parts
// the criteria matched.

#include "TestStores.h"
#include "data/search/ColumnRanks.h"
#include "data/search/JetFunctions.h"
#include "data/search/MatchRanges.h"
#include "data/search/Query.h"
#include "data/search/ResultCounts.h"
#include "data/store/Connection.h"
#include "data/store/DatabaseLocation.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/Sqlite.h"

#include <QTemporaryDir>
#include <QTest>

#include <map>

namespace {

// The rows in the table's order: a name and a postcode each, with NULL and
// empty among them, ties, digits, Latin and a character outside the BMP.
struct OrderRow
{
    const char *name;
    const char *postcode;
};
const OrderRow orderRows[] = {
    {"北京电子", "9"}, {"安徽机械", "010"},    {nullptr, "10"}, {"重庆", nullptr},
    {"", "0100"},      {"北京电子", "200000"}, {"Apple", "9"},  {"阿里", "100"},
    {"𠀀公司", ""},    {"apple", "01"},        {"123", "1"},
};

QString makeOrderStore(const QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("order.db"));
    SqliteDatabase db = SqliteDatabase::openForWriting(path);
    createEnterpriseTable(db);
    SqliteStatement insert(db.handle(),
                           "INSERT INTO 外商 (企业代码, 公司名称, 邮编) VALUES (?1, ?2, ?3)");
    int n = 0;
    for (const OrderRow &row : orderRows) {
        insert.bind(1, QString::number(n++));
        row.name ? insert.bind(2, QString::fromUtf8(row.name)) : insert.bindNull(2);
        row.postcode ? insert.bind(3, QString::fromUtf8(row.postcode)) : insert.bindNull(3);
        insert.step();
        insert.reset();
    }
    return path;
}

// Provinces and industries with NULL and empty among them, for counting.
QString makeCountStore(const QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("count.db"));
    SqliteDatabase db = SqliteDatabase::openForWriting(path);
    createEnterpriseTable(db);
    db.exec("BEGIN");
    SqliteStatement insert(db.handle(), "INSERT INTO 外商 (企业代码, 省份, 公司名称, 行业) "
                                        "VALUES (?1, ?2, ?3, ?4)");
    const QStringList provinces{QStringLiteral("广东省"),
                                QStringLiteral("广西壮族自治区"),
                                QStringLiteral("江苏省"),
                                QStringLiteral("北京市"),
                                QString(),
                                QStringLiteral("")};
    for (int i = 0; i < 3000; ++i) {
        insert.bind(1, QString::number(i));
        const QString province = provinces[(i * i) % provinces.size()];
        province.isNull() ? insert.bindNull(2) : insert.bind(2, province);
        insert.bind(3, QStringLiteral("公司%1").arg(i));
        // Thirty industries of falling frequency, so that 其他 gathers some.
        insert.bind(4, QStringLiteral("行业%1").arg(int(std::sqrt(i % 900))));
        insert.step();
        insert.reset();
    }
    db.exec("COMMIT");
    return path;
}

void openConnection(Connection &connection, const QString &path)
{
    connection.setConnectionString(
        DatabaseLocation::connectionString(path, DatabaseLocation::password));
    connection.open();
}

} // namespace

class TestResultOrder final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void order_data();
    void order();
    void rowSetFollowsOrder();
    void cancelledRanksAreNotKept();
    void counts_data();
    void counts();
    void matchedRanges_data();
    void matchedRanges();
};

void TestResultOrder::order_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<Qt::SortOrder>("direction");
    QTest::addColumn<QList<int>>("expected"); // rows in the table's order

    // Digits first, Chinese in pinyin (阿 a, 安 an, 北 bei, 重 chong), a
    // character without a reading after them, Latin last, lower case first;
    // the two 北京电子 keep the table's order; NULL and empty come last
    // either way, in the table's order.
    QTest::newRow("names ascending") << EnterpriseTable::companyName << Qt::AscendingOrder
                                     << QList<int>{10, 7, 1, 0, 5, 3, 8, 9, 6, 2, 4};
    QTest::newRow("names descending") << EnterpriseTable::companyName << Qt::DescendingOrder
                                      << QList<int>{6, 9, 8, 3, 0, 5, 1, 7, 10, 2, 4};
    // Postcodes are text: 01 < 010 < 0100 < 1 < 10 < 100 < 200000 < 9.
    QTest::newRow("postcodes ascending") << EnterpriseTable::postcode << Qt::AscendingOrder
                                         << QList<int>{9, 1, 4, 10, 2, 7, 5, 0, 6, 3, 8};
    QTest::newRow("postcodes descending") << EnterpriseTable::postcode << Qt::DescendingOrder
                                          << QList<int>{0, 6, 5, 7, 2, 10, 4, 1, 9, 3, 8};
}

void TestResultOrder::order()
{
    QFETCH(QString, column);
    QFETCH(Qt::SortOrder, direction);
    QFETCH(QList<int>, expected);

    QTemporaryDir dir;
    Connection connection;
    openConnection(connection, makeOrderStore(dir));
    ColumnRankCache cache;
    const auto ranks = cache.ranks(connection, column);
    QVERIFY(ranks);
    QCOMPARE(ranks->rowCount(), qint64(std::size(orderRows)));
    std::vector<qint64> ids;
    for (qint64 id = 1; id <= qint64(std::size(orderRows)); ++id)
        ids.push_back(id);
    QList<int> shown;
    for (const quint32 place : sortedOrder(*ranks, ids, direction))
        shown << int(place);
    QCOMPARE(shown, expected);
    // Asked again, the same ranks: computed once per connection.
    QVERIFY(cache.holds(connection, column));
    QCOMPARE(cache.ranks(connection, column), ranks);
}

// A result of some rows, sorted: the grid's reading, the walk of the export
// and the report, and the current row all follow, and the table's order
// comes back.
void TestResultOrder::rowSetFollowsOrder()
{
    QTemporaryDir dir;
    Connection connection;
    openConnection(connection, makeOrderStore(dir));
    Query rows(&connection);
    // Rows 2 to 9 of the table (企业代码 is their number).
    rows.setSelection(EnterpriseTable::name,
                      QStringLiteral("CAST(企业代码 AS INTEGER) BETWEEN 2 AND 9"));
    rows.open();
    QCOMPARE(rows.recordCount(), 8);
    rows.moveTo(1); // 重庆
    ColumnRankCache cache;
    rows.setOrder(sortedOrder(*cache.ranks(connection, EnterpriseTable::companyName),
                              rows.tableRowIds(), Qt::AscendingOrder));
    const QStringList sorted{QStringLiteral("7"), QStringLiteral("5"), QStringLiteral("3"),
                             QStringLiteral("8"), QStringLiteral("9"), QStringLiteral("6"),
                             QStringLiteral("2"), QStringLiteral("4")};
    QStringList read;
    for (int row = 0; row < rows.recordCount(); ++row)
        read << rows.text(row, 0);
    QCOMPARE(read, sorted);
    QStringList walked;
    rows.forEachRow([&](std::span<const FieldView> row) {
        walked << QString::fromUtf8(row[0].data, row[0].size);
        return true;
    });
    QCOMPARE(walked, sorted);
    QCOMPARE(rows.fieldText(EnterpriseTable::enterpriseCode), QStringLiteral("3"));
    QCOMPARE(rows.currentRow(), 2);

    rows.setOrder({});
    QCOMPARE(rows.currentRow(), 1);
    QCOMPARE(rows.text(0, 0), QStringLiteral("2"));
    QCOMPARE(rows.fieldText(EnterpriseTable::enterpriseCode), QStringLiteral("3"));
}

// A user who cancels gets no order, and the next click computes it afresh.
void TestResultOrder::cancelledRanksAreNotKept()
{
    QTemporaryDir dir;
    Connection connection;
    openConnection(connection, makeOrderStore(dir));
    ColumnRankCache cache;
    qint64 last = -1;
    QVERIFY(!cache.ranks(connection, EnterpriseTable::companyName, [&](qint64 done, qint64 total) {
        last = done;
        return done < total;
    }));
    QCOMPARE(last, 100);
    QVERIFY(!cache.holds(connection, EnterpriseTable::companyName));
    QVERIFY(cache.ranks(connection, EnterpriseTable::companyName));
    QVERIFY(cache.holds(connection, EnterpriseTable::companyName));
}

void TestResultOrder::counts_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("where");

    for (const QString &column : ResultCounts::countedColumns()) {
        QTest::addRow("%s all", qPrintable(column)) << column << QStringLiteral("1=1");
        QTest::addRow("%s some", qPrintable(column))
            << column << QStringLiteral("1=1 AND 公司名称 like '%7%'");
        QTest::addRow("%s 广", qPrintable(column))
            << column << QStringLiteral("1=1 AND 省份 like '广%'");
        QTest::addRow("%s none", qPrintable(column)) << column << QStringLiteral("1=0");
    }
}

// Every value's count as SQLite's GROUP BY gives it on the same result, NULL
// and empty together as one blank; the first 15 and 其他 add up to the total.
void TestResultOrder::counts()
{
    QFETCH(QString, column);
    QFETCH(QString, where);

    QTemporaryDir dir;
    const QString path = makeCountStore(dir);
    Connection connection;
    openConnection(connection, path);
    Query rows(&connection);
    rows.setSelection(EnterpriseTable::name, where);
    rows.open();
    ColumnRankCache cache;
    const auto ranks = cache.ranks(connection, column);

    std::map<QString, qint64> expected;
    SqliteDatabase db = SqliteDatabase::openReadOnly(path);
    registerJetFunctions(db.handle());
    SqliteStatement groups(db.handle(),
                           QStringLiteral("SELECT ifnull(%1, ''), count(*) FROM 外商 WHERE %2 "
                                          "GROUP BY ifnull(%1, '')")
                               .arg(column, where)
                               .toUtf8());
    while (groups.step()) {
        const QString value = groups.text(0);
        expected[value.isEmpty() ? ResultCounts::blankLabel : value] = groups.int64(1);
    }

    const ResultCounts all = ResultCounts::of(*ranks, rows.tableRowIds(), 1000);
    std::map<QString, qint64> counted;
    for (const ResultCounts::Entry &entry : all.entries) {
        QVERIFY(!counted.count(entry.label));
        counted[entry.label] = entry.count;
        QCOMPARE(entry.isValue, entry.label != ResultCounts::blankLabel);
    }
    QCOMPARE(counted, expected);
    QCOMPARE(all.total, qint64(rows.recordCount()));

    const ResultCounts top = ResultCounts::of(*ranks, rows.tableRowIds());
    QVERIFY(top.entries.size() <= size_t(ResultCounts::shown) + 1);
    qint64 sum = 0;
    for (size_t i = 0; i < top.entries.size(); ++i) {
        sum += top.entries[i].count;
        if (i < size_t(ResultCounts::shown))
            QCOMPARE(top.entries[i].count, all.entries[i].count);
    }
    QCOMPARE(sum, top.total);
    QCOMPARE(expected.size() > size_t(ResultCounts::shown),
             !top.entries.empty() && top.entries.back().label == ResultCounts::othersLabel);
}

void TestResultOrder::matchedRanges_data()
{
    QTest::addColumn<int>("criterion"); // its place in searchCriteriaTable()
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // start:length, ...

    const int tradeCode = 0, scope = 1, company = 2, province = 4;
    QTest::newRow("every occurrence") << company << QStringLiteral("电子")
                                      << QStringLiteral("电子电子厂") << QStringLiteral("0:2,2:2");
    QTest::newRow("% leftmost shortest") << company << QStringLiteral("a%c")
                                         << QStringLiteral("xxabcabc") << QStringLiteral("2:3,5:3");
    QTest::newRow("_ one character") << company << QStringLiteral("a_c") << QStringLiteral("abcaXc")
                                     << QStringLiteral("0:3,3:3");
    QTest::newRow("_ outside the BMP")
        << company << QStringLiteral("_公司") << QStringLiteral("𠀀公司") << QStringLiteral("0:4");
    QTest::newRow("LIKE ignores case")
        << company << QStringLiteral("abc") << QStringLiteral("xABCx") << QStringLiteral("1:3");
    QTest::newRow("case outside the BMP")
        << company << QStringLiteral("𐐨") << QStringLiteral("a𐐀b") << QStringLiteral("1:2");
    QTest::newRow("not found") << company << QStringLiteral("电器") << QStringLiteral("电子厂")
                               << QString();
    QTest::newRow("scope ignores case")
        << scope << QStringLiteral("SOFTWARE") << QStringLiteral("Software and software")
        << QStringLiteral("0:8,13:8");
    QTest::newRow("scope: % is a character")
        << scope << QStringLiteral("50%") << QStringLiteral("50% off 500") << QStringLiteral("0:3");
    QTest::newRow("province starts")
        << province << QStringLiteral("广") << QStringLiteral("广东广") << QStringLiteral("0:1");
    QTest::newRow("province elsewhere")
        << province << QStringLiteral("东") << QStringLiteral("广东") << QString();
    QTest::newRow("province %, unanchored")
        << province << QStringLiteral("%东") << QStringLiteral("广东东")
        << QStringLiteral("1:1,2:1");
    QTest::newRow("code prefix, any case")
        << tradeCode << QStringLiteral("C1") << QStringLiteral("c13") << QStringLiteral("0:2");
}

// The parts marked are where the search's own matching found the criterion:
// a text is marked exactly when the search selects it.
void TestResultOrder::matchedRanges()
{
    QFETCH(int, criterion);
    QFETCH(QString, value);
    QFETCH(QString, text);
    QFETCH(QString, expected);

    const SearchCriterion &definition = searchCriteriaTable()[size_t(criterion)];
    SearchCriteria criteria;
    criteria.*definition.value = value;
    const MatchRanges matches = MatchRanges::of(criteria);
    QStringList found;
    for (const TextRange &range : matches.ranges(definition.column, text))
        found << QStringLiteral("%1:%2").arg(range.start).arg(range.length);
    QCOMPARE(found.join(u','), expected);
    QVERIFY(matches.ranges(EnterpriseTable::telephone, text).empty());

    bool selected = false;
    const QByteArray utf8 = text.toUtf8();
    switch (definition.match) {
    case SearchMatch::StartsWith:
        selected = JetText::like((value + u'%').toUtf8(), utf8);
        break;
    case SearchMatch::Contains:
        selected = JetText::like((u'%' + value + u'%').toUtf8(), utf8);
        break;
    case SearchMatch::ContainsIgnoringCase: {
        std::string lowered, needle;
        JetText::lowerCase(utf8.toStdString(), lowered);
        JetText::lowerCase(value.toUtf8().toStdString(), needle);
        selected = JetText::instrFound(lowered, needle);
        break;
    }
    }
    QCOMPARE(!expected.isEmpty(), selected);
}

QTEST_GUILESS_MAIN(TestResultOrder)
#include "tst_resultorder.moc"
