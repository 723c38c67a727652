// The search index against SQLite: both paths must give the same rows in
// the same order and the same counts for every statement the index takes,
// and the index must leave every other statement, and every store it cannot
// read, to SQLite.

#include "TestStores.h"

#include "data/jet/Connection.h"
#include "data/search/IndexBuilder.h"
#include "data/search/Query.h"
#include "data/search/Search.h"
#include "data/search/SearchIndex.h"
#include "data/search/SearchSession.h"
#include "data/search/SqliteSearch.h"
#include "data/store/DatabaseLocation.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/JetFunctions.h"
#include "data/store/QuorvaneError.h"
#include "data/store/Sqlite.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString jetFixture = QStringLiteral(QUORVANE_TEST_FIXTURES "/jet/waishang-jackcess-300.mdb");

// Letter case in many alphabets, characters that fold differently from
// their lower case (ς, ſ, K, ẞ, İ), non-BMP letters with case, wildcards
// and quotes in the data, NULL ({}), empty text, numbers and blobs.
const QList<CompanyRow> rows = companyRows(
    {EnterpriseTable::enterpriseCode, EnterpriseTable::province, EnterpriseTable::companyName,
     EnterpriseTable::address, EnterpriseTable::businessScope, EnterpriseTable::tradeCode,
     EnterpriseTable::trade},
    {
        {"E01", "广东省", "深圳电子有限公司", "深圳市南山区", "Software development; 电子产品",
         "C13", "电子"},
        {"E02", "广西壮族自治区", "南宁电子厂", "南宁市青秀区", "software SERVICES", "C1301",
         "电子元件"},
        {"E03", "江苏广陵", "广陵机械有限公司", "扬州市广陵区", "机械制造", "C34", "机械"},
        {"E04", "北京市", "O'Brien 咨询有限公司", "北京市朝阳区", "CONSULTING 100% 服务", "L72",
         "咨询"},
        {"E05", "上海市", "上海ΣΙΓΜΑ贸易公司", "上海市黄浦区", "ΕΛΛΗΝΙΚΆ εμπόριο ΟΔΟΣ", "F51",
         "贸易"},
        {"E06", "浙江省", {}, {}, {}, "C13", {}},
        {"E07", "上海市", "Ａｃｍｅ 公司", "上海_浦东", "trade_x 50%", "F52", "贸易"},
        {"E08", "天津市", "ПРИВЕТ компания", "Café Street 5", "ÉCOLE de commerce", "P82", "教育"},
        {"E09", "广东省", "中国　联合 [集团]", "广州市\\天河区", "电子", "C39", "电子"},
        {"E10", "", "", "", "", "", ""},
        {"E11", "　", "　　", "ideographic　space", "　", "　C", "　"},
        {"E12", "İstanbul", "STRASSE ẞ straße", "ſtreet", "KELVIN 3K ſoftware", "K12", "Ǆemal ǅ ǆ"},
        {"E13", "𐐀省", "𐐨𐐀 Deseret 𝐀", "𠀀𠀁 路", "𐐀𐐨 SOFTWARE 😀", "𐐀1", "😀"},
        {"E14", 12, 3.5, -7, 1e3, 120, 0},
        {"E15", QByteArray::fromHex("e5b9bf"), QByteArray::fromHex("41ff42"),
         QByteArray::fromHex("00e8b7af"), QByteArray::fromHex("534fc3"), QByteArray(""),
         QByteArray::fromHex("5f25")},
        {"E16", "%广", "100%纯", "a_b", "'quoted' \"double\" \\back", "C_1", "[A-Z]"},
        {"E17", "ΣΑΣ", "σας", "ΌΣΟΣ ς", "İi ıI", "Ωmega Ω", "Å Å"},
        // A cased letter and stray continuation bytes: folding rewrites the
        // stray bytes, so a pattern without cased letters must see the original.
        {"E19", {}, QByteArray::fromHex("C38931808032"), {}, {}, {}, {}},
    });

// The fixture store: the rows above with gaps in the row ids, so that
// positions and row ids differ.
QString makeStore(const QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("zoradu.dll"));
    SqliteDatabase db = SqliteDatabase::openForWriting(path);
    createEnterpriseTable(db, {QStringLiteral("备注 TEXT")});
    insertCompanies(db, rows);
    db.exec("DELETE FROM 外商 WHERE 企业代码 = 'E03'");
    insertCompanies(db, {{{"rowid", 1000},
                          {EnterpriseTable::enterpriseCode, "E18"},
                          {EnterpriseTable::province, "广东省"},
                          {EnterpriseTable::companyName, "最后电子公司"}}});
    return path;
}

QString connectionString(const QString &path)
{
    return DatabaseLocation::connectionString(path, DatabaseLocation::password);
}

// 企业代码 of every row a statement gives, in order; or its count.
QStringList codes(Connection &connection, const QString &sql)
{
    Query query(&connection);
    query.setSql(sql);
    query.open();
    QStringList result;
    const int column = query.fieldIndex(EnterpriseTable::enterpriseCode);
    if (column < 0)
        return {QString::number(query.firstValueAsInteger())};
    for (int r = 0; r < query.recordCount(); ++r)
        result << query.text(r, column);
    return result;
}

// 企业代码 of every row a search found, in order, and its total last.
QStringList found(const Query &query, std::optional<qint64> total)
{
    QStringList result;
    const int column = query.fieldIndex(EnterpriseTable::enterpriseCode);
    for (int r = 0; r < query.recordCount(); ++r)
        result << query.text(r, column);
    result << QString::number(total.value_or(-1));
    return result;
}

// What the search finds for the criteria: through runSearch, as the window
// searches once the index is ready.
QStringList searched(SearchSession &session, const SearchCriteria &criteria)
{
    Query query(&session.connection());
    const std::optional<qint64> total = runSearch(session, query, criteria);
    return found(query, total);
}

// The same with SQLite's part on a thread of its own, as the window searches
// while the index is not ready.
QStringList searchedOnThread(SearchSession &session, const SearchCriteria &criteria)
{
    Query query(&session.connection());
    SqliteSearch search(session, criteria);
    const std::optional<qint64> total = search.open(query);
    return found(query, total);
}

// The two paths on one store: a connection with the index built, one without.
struct Paths
{
    Connection indexed;
    SearchSession indexedSession{indexed};
    Connection plain;
    SearchSession plainSession{plain};

    explicit Paths(const QString &path)
    {
        indexed.setConnectionString(connectionString(path));
        indexed.open();
        plainSession.setSearchIndexEnabled(false);
        plain.setConnectionString(connectionString(path));
        plain.open();
    }
    SearchIndex::State waitForIndex() { return indexedSession.searchIndex()->waitUntilBuilt(); }
};

enum Field { TradeCode, Scope, Company, Trade, Province, Address };

QString *field(SearchCriteria &criteria, int f)
{
    QString *fields[] = {&criteria.tradeCode, &criteria.businessScope, &criteria.companyName,
                         &criteria.trade,     &criteria.province,      &criteria.address};
    return fields[f];
}

SearchCriteria only(Field f, const QString &value)
{
    SearchCriteria criteria;
    *field(criteria, f) = value;
    return criteria;
}

// The rows SQLite's plan gives for a row statement, read as the row set
// reads them: their row ids, in order.
std::vector<qint64> sqliteRowIds(const SqliteDatabase &db, const QString &rowStatement)
{
    QString sql = rowStatement;
    sql.replace(0, QStringLiteral("SELECT *").size(), QStringLiteral("SELECT *, rowid"));
    SqliteStatement statement(db.handle(), sql.toUtf8());
    std::vector<qint64> ids;
    const int last = statement.columnCount() - 1;
    while (statement.step())
        ids.push_back(statement.int64(last));
    return ids;
}

qint64 sqliteCount(const SqliteDatabase &db, const QString &countStatement)
{
    SqliteStatement statement(db.handle(), countStatement.toUtf8());
    statement.step();
    return statement.int64(0);
}

} // namespace

class TestSearchIndex final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void sameAnswers_data();
    void sameAnswers();
    void otherStatements_data();
    void otherStatements();
    void randomCriteria_data();
    void randomCriteria();
    void storesWithoutIndex_data();
    void storesWithoutIndex();
    void textSQLiteCannotRun();
    void damagedStore();
    void jetStore();

private:
    QTemporaryDir m_dir;
    QString m_store;
};

void TestSearchIndex::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_store = makeStore(m_dir);
}

void TestSearchIndex::sameAnswers_data()
{
    QTest::addColumn<SearchCriteria>("criteria");
    QTest::addColumn<int>("expected"); // rows SQLite finds, so that the case means something

    const auto row = [](const char *name, SearchCriteria criteria, int expected) {
        QTest::newRow(name) << criteria << expected;
    };
    row("province starts 广", only(Province, QStringLiteral("广")), 5);
    row("company contains 电子", only(Company, QStringLiteral("电子")), 3);
    row("scope software, any case", only(Scope, QStringLiteral("SoftWare")), 3);
    row("scope ſ lower-cases to itself", only(Scope, QStringLiteral("ſoftware")), 1);
    row("trade code prefix C13", only(TradeCode, QStringLiteral("C13")), 3);
    row("user's % in LIKE is a wildcard", only(Company, QStringLiteral("100%纯")), 1);
    row("user's % in scope is a character", only(Scope, QStringLiteral("100%")), 1);
    row("% alone", only(Company, QStringLiteral("%")), 17);
    row("_ matches one character", only(Address, QStringLiteral("上海_浦")), 1);
    row("_ in scope is a character", only(Scope, QStringLiteral("_x")), 1);
    row("_ alone in province", only(Province, QStringLiteral("_")), 16);
    row("quote", only(Company, QStringLiteral("O'Brien")), 1);
    row("quotes and backslash", only(Scope, QStringLiteral("'quoted' \"double\" \\back")), 1);
    row("backslash in address", only(Address, QStringLiteral("州市\\天")), 1);
    row("bracket is no class", only(Trade, QStringLiteral("[A-Z]")), 1);
    row("ideographic space only", only(Company, QStringLiteral("　")), 2);
    row("ideographic space, scope", only(Scope, QStringLiteral("　")), 1);
    row("Greek final sigma folds", only(Company, QStringLiteral("ΣΑΣ")), 1);
    row("LCase knows no final sigma", only(Scope, QStringLiteral("οδος")), 0);
    row("Greek in scope", only(Scope, QStringLiteral("ΟΔΟΣ")), 1);
    row("Cyrillic, other case", only(Company, QStringLiteral("привет")), 1);
    row("full-width letters", only(Company, QStringLiteral("ａＣＭＥ")), 1);
    row("Kelvin sign", only(Scope, QStringLiteral("kelvin 3k")), 1);
    row("dotted capital I", only(Province, QStringLiteral("i̇stanbul")), 0);
    row("dotted capital I as typed", only(Province, QStringLiteral("İSTANBUL")), 1);
    row("sharp s", only(Company, QStringLiteral("strasse")), 1);
    row("capital sharp s", only(Company, QStringLiteral("ß")), 1);
    row("title-case digraph", only(Trade, QStringLiteral("ǆemal")), 1);
    row("non-BMP with case", only(Company, QStringLiteral("𐐀𐐀")), 1);
    row("non-BMP prefix", only(Province, QStringLiteral("𐐨")), 1);
    row("non-BMP in scope", only(Scope, QStringLiteral("𐐨𐐨 software 😀")), 1);
    row("ideographs beyond the BMP", only(Address, QStringLiteral("𠀁 路")), 1);
    row("numbers read as text", only(Company, QStringLiteral("3.5")), 1);
    row("integer prefix", only(TradeCode, QStringLiteral("12")), 1);
    row("real in scope", only(Scope, QStringLiteral("1000.0")), 1);
    row("blob bytes, the invalid byte kept", only(Company, QStringLiteral("A")), 2);
    row("blob with wildcards", only(Trade, QStringLiteral("_%")), 14);
    row("% in scope is the character", only(Scope, QStringLiteral("%")), 2);
    row("empty text is no NULL", only(Trade, QStringLiteral("%")), 15);
    row("nothing found", only(Company, QStringLiteral("无此企业")), 0);
    row("stray bytes, pattern without case", only(Company, QStringLiteral("1_2")), 1);
    row("Å and the Angstrom sign", only(Trade, QStringLiteral("å å")), 1);
    row("Ohm sign", only(TradeCode, QStringLiteral("ωMEGA")), 1);
    SearchCriteria two;
    two.companyName = QStringLiteral("电子");
    two.province = QStringLiteral("广东");
    row("two conditions", two, 2);
    SearchCriteria all;
    all.tradeCode = QStringLiteral("C");
    all.businessScope = QStringLiteral("E");
    all.companyName = QStringLiteral("_");
    all.trade = QStringLiteral("%");
    all.province = QStringLiteral("广");
    all.address = QStringLiteral("区");
    row("all six", all, 2);
    row("10,000 characters", only(Scope, QString(10000, QChar(u'软'))), 0);
    row("10,000 quotes", only(Company, QString(10000, QChar(u'\''))), 0);
    row("10,000 wildcards", only(Address, QString(10000, QChar(u'%'))), 15);
}

// Each search on both paths: the same rows in the same order, the same
// count, each SQLite's own for the statements, and the index really answered.
void TestSearchIndex::sameAnswers()
{
    QFETCH(SearchCriteria, criteria);
    QFETCH(int, expected);
    Paths paths(m_store);
    QCOMPARE(paths.waitForIndex(), SearchIndex::State::Ready);
    const std::optional<SearchStatements> statements = BuildSearchStatement(criteria);
    QVERIFY(statements);

    SearchIndex *index = paths.indexedSession.searchIndex();
    QVERIFY(searchAnsweredInMemory(paths.indexedSession, criteria));
    QVERIFY(index->rowIds(statements->conditions).has_value());
    QCOMPARE(index->count(statements->conditions), std::optional<qint64>(expected));

    QStringList sqliteRows = codes(paths.plain, statements->rows);
    QCOMPARE(sqliteRows.size(), expected);
    sqliteRows << QString::number(expected);
    QCOMPARE(codes(paths.plain, statements->count), QStringList{QString::number(expected)});
    QVERIFY(!searchAnsweredInMemory(paths.plainSession, criteria));
    QCOMPARE(searched(paths.plainSession, criteria), sqliteRows);
    QCOMPARE(searched(paths.indexedSession, criteria), sqliteRows);
    QCOMPARE(searchedOnThread(paths.plainSession, criteria), sqliteRows);

    // Again with every column kept as text, in blocks, as a large store's are.
    IndexBuilder::setLayout(64, 1);
    Connection asText;
    SearchSession asTextSession{asText};
    asText.setConnectionString(connectionString(m_store));
    asText.open();
    IndexBuilder::setLayout(0, 0);
    QCOMPARE(asTextSession.searchIndex()->waitUntilBuilt(), SearchIndex::State::Ready);
    QVERIFY(asTextSession.searchIndex()->rowIds(statements->conditions).has_value());
    QCOMPARE(searched(asTextSession, criteria), sqliteRows);

    // And from the index file the first opening wrote, mapped.
    paths.indexedSession.searchIndex()->waitUntilSettled();
    Connection mapped;
    SearchSession mappedSession{mapped};
    mapped.setConnectionString(connectionString(m_store));
    mapped.open();
    mappedSession.searchIndex()->waitUntilSettled();
    QVERIFY(mappedSession.searchIndex()->isMapped());
    QCOMPARE(searched(mappedSession, criteria), sqliteRows);
}

void TestSearchIndex::otherStatements_data()
{
    QTest::addColumn<QString>("sql");

    const QString head = rowStatementHead;
    QTest::newRow("head alone") << head;
    QTest::newRow("count head alone") << countStatementHead;
    QTest::newRow("a search's own statement")
        << BuildSearchStatement(only(Province, QStringLiteral("广")))->rows;
    QTest::newRow("conditions in another order")
        << head + " AND 省份 like '广%' AND 行业代码 like 'C%'";
    QTest::newRow("the same condition twice")
        << head + " AND 公司名称 like '%电子%' AND 公司名称 like '%公司%'";
    QTest::newRow("any LIKE pattern") << head + " AND 地址 like '%市%区'";
    QTest::newRow("lower-case keywords") << "select * from 外商 where 1=1";
    QTest::newRow("other column") << head + " AND 邮编 like '1%'";
    QTest::newRow("OR") << head + " OR 省份 like '广%'";
    QTest::newRow("order") << head + " ORDER BY 省份";
    QTest::newRow("unclosed literal") << head + " AND 省份 like '广%";
    QTest::newRow("literal closed early") << head + " AND 省份 like '广' OR '1'='1'";
    QTest::newRow("other table") << "SELECT * FROM sqlite_master WHERE 1=1";
}

// A statement handed to a row set as text (a --sql statement, anything
// typed) is SQLite's to run, index or not: the same rows, or the same error.
void TestSearchIndex::otherStatements()
{
    QFETCH(QString, sql);
    Paths paths(m_store);
    QCOMPARE(paths.waitForIndex(), SearchIndex::State::Ready);

    QString sqliteError, indexedError;
    QStringList sqliteRows, indexedRows;
    try {
        sqliteRows = codes(paths.plain, sql);
    } catch (const QuorvaneError &e) {
        sqliteError = e.message();
    }
    try {
        indexedRows = codes(paths.indexed, sql);
    } catch (const QuorvaneError &e) {
        indexedError = e.message();
    }
    QCOMPARE(indexedError, sqliteError);
    QCOMPARE(indexedRows, sqliteRows);
}

void TestSearchIndex::randomCriteria_data()
{
    QTest::addColumn<int>("blockRows");
    QTest::addColumn<int>("maxDistinct");
    QTest::addColumn<int>("criteriaCount");
    // The product's layout: one block, every column but the scope as codes.
    QTest::newRow("as built") << 0 << 0 << 1500;
    // Many blocks, every column as text: the scans of a large store.
    QTest::newRow("blocks, text") << 128 << 1 << 2000;
    // Columns turned from codes into text partway through the build.
    QTest::newRow("blocks, codes turned text") << 64 << 300 << 800;
}

// A generated store and a few thousand generated criteria, the alphabet
// full of what the statements must survive: both paths must agree on all.
void TestSearchIndex::randomCriteria()
{
    QFETCH(int, blockRows);
    QFETCH(int, maxDistinct);
    QFETCH(int, criteriaCount);
    const char16_t *alphabet[] = {
        u"a",  u"A",  u"s", u"S", u"k", u"K",  u"e",  u"E",  u"%",  u"_",  u"'",  u"''",
        u"\"", u"\\", u"[", u"]", u" ", u"　", u"电", u"子", u"公", u"司", u"广", u"路",
        u"Σ",  u"σ",  u"ς", u"ß", u"ẞ", u"İ",  u"ı",  u"i",  u"I",  u"K",  u"ſ",  u"Ａ",
        u"ａ", u"П",  u"п", u"𐐀", u"𐐨", u"😀",  u"𠀀", u"é",  u"É",  u"ǅ",  u"0",  u"1"};
    const int letters = int(std::size(alphabet));
    QRandomGenerator random(20261212 + quint32(blockRows));
    const auto text = [&](int maxLength) {
        QString s;
        const int length = random.bounded(maxLength + 1);
        for (int i = 0; i < length; ++i)
            s += QString::fromUtf16(alphabet[random.bounded(letters)]);
        return s;
    };

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("random.db"));
    std::vector<QString> values[6];
    {
        // The column of each Field.
        const QString columns[] = {EnterpriseTable::tradeCode,   EnterpriseTable::businessScope,
                                   EnterpriseTable::companyName, EnterpriseTable::trade,
                                   EnterpriseTable::province,    EnterpriseTable::address};
        QList<CompanyRow> companies;
        for (int r = 0; r < 1500; ++r) {
            CompanyRow company{{EnterpriseTable::enterpriseCode, QString::number(r)}};
            for (int f = 0; f < 6; ++f) {
                // Few distinct values in the codes, provinces and trades, as in the product.
                const int roll = random.bounded(20);
                QString value = f == TradeCode || f == Trade || f == Province
                                    ? QString::number(random.bounded(30)) + text(3)
                                    : text(24);
                company.insert(columns[f], roll == 0   ? QVariant()
                                           : roll == 1 ? QStringLiteral("")
                                                       : value);
                values[f].push_back(value);
            }
            companies << company;
        }
        SqliteDatabase db = SqliteDatabase::openForWriting(path);
        createEnterpriseTable(db);
        db.exec("BEGIN");
        insertCompanies(db, companies);
        db.exec("DELETE FROM 外商 WHERE rowid % 97 = 0");
        db.exec("COMMIT");
    }

    IndexBuilder::setLayout(size_t(blockRows), size_t(maxDistinct));
    Connection connection;
    SearchSession session{connection};
    connection.setConnectionString(connectionString(path));
    connection.open();
    IndexBuilder::setLayout(0, 0);
    SearchIndex *index = session.searchIndex();
    QCOMPARE(index->waitUntilBuilt(), SearchIndex::State::Ready);
    // The product's layout goes to a file, and is searched mapped from it.
    index->waitUntilSettled();
    QCOMPARE(index->isMapped(), blockRows == 0);
    SqliteDatabase plain = SqliteDatabase::openReadOnly(path);
    registerJetFunctions(plain.handle());

    // A criterion: a piece of a stored value (found), with its case flipped
    // now and then, or random text (mostly not found).
    const auto criterion = [&](int f) {
        const QString &source = values[f][size_t(random.bounded(int(values[f].size())))];
        QString c;
        switch (random.bounded(4)) {
        case 0:
            c = text(4);
            break;
        case 1: {
            const int from = source.isEmpty() ? 0 : random.bounded(int(source.size()));
            c = source.mid(from, random.bounded(6) + 1);
            break;
        }
        case 2:
            c = source.left(random.bounded(5) + 1).toUpper();
            break;
        default:
            c = source.left(random.bounded(5) + 1);
        }
        return c;
    };
    int answered = 0, nonEmpty = 0;
    for (int i = 0; i < criteriaCount; ++i) {
        SearchCriteria criteria;
        const int conditions = random.bounded(100) < 70 ? 1 : random.bounded(2, 7);
        for (int k = 0; k < conditions; ++k) {
            const int f = random.bounded(6);
            *field(criteria, f) = criterion(f);
        }
        if (i % 500 == 0)
            *field(criteria, random.bounded(6)) = text(1).repeated(10000);
        const std::optional<SearchStatements> statements = BuildSearchStatement(criteria);
        if (!statements)
            continue;
        const std::vector<qint64> expected = sqliteRowIds(plain, statements->rows);
        const std::optional<std::vector<qint64>> ids = index->rowIds(statements->conditions);
        const std::optional<qint64> count = index->count(statements->conditions);
        if (!ids || !count)
            QFAIL(qPrintable(QStringLiteral("not answered: ") + statements->rows.left(200)));
        if (*ids != expected || *count != sqliteCount(plain, statements->count))
            QFAIL(qPrintable(QStringLiteral("differs: ") + statements->rows.left(300)));
        ++answered;
        nonEmpty += !expected.empty();
    }
    // The criteria found rows often enough for the comparison to mean something.
    QVERIFY2(nonEmpty > answered / 4, qPrintable(QString::number(nonEmpty)));
}

void TestSearchIndex::storesWithoutIndex_data()
{
    QTest::addColumn<QByteArray>("schema");
    QTest::newRow("view") << EnterpriseTable::createStatement({}, QStringLiteral("t")) +
                                 "; CREATE VIEW 外商 AS SELECT * FROM t";
    QTest::newRow("no row ids") << QByteArray(
        "CREATE TABLE 外商 (企业代码 PRIMARY KEY, 省份, 公司名称, 地址, 经营范围, 行业代码, 行业) "
        "WITHOUT ROWID");
    QTest::newRow("column missing")
        << QByteArray("CREATE TABLE 外商 (企业代码, 省份, 公司名称, 地址, 经营范围, 行业代码)");
    QTest::newRow("row id names taken") << QByteArray(
        "CREATE TABLE 外商 (rowid, _rowid_, oid, 企业代码, 省份, 公司名称, 地址, 经营范围, "
        "行业代码, 行业)");
}

// A layout the index does not read: it stays out, silently, and the search
// goes on through SQLite.
void TestSearchIndex::storesWithoutIndex()
{
    QFETCH(QByteArray, schema);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("other.db"));
    {
        SqliteDatabase db = SqliteDatabase::openForWriting(path);
        db.exec(schema);
        insertCompanies(db,
                        {{{EnterpriseTable::enterpriseCode, "E1"},
                          {EnterpriseTable::province, "广东"},
                          {EnterpriseTable::companyName, "电子公司"}}},
                        schema.contains("VIEW") ? QStringLiteral("t") : EnterpriseTable::name);
    }
    Connection connection;
    SearchSession session{connection};
    connection.setConnectionString(connectionString(path));
    connection.open();
    QCOMPARE(session.searchIndex()->waitUntilBuilt(), SearchIndex::State::Failed);
    const std::optional<SearchStatements> statements =
        BuildSearchStatement(only(Province, QStringLiteral("广")));
    QVERIFY(!session.searchIndex()->rowIds(statements->conditions));
    Query rows(&connection);
    QCOMPARE(runSearch(session, rows, only(Province, QStringLiteral("广"))),
             std::optional<qint64>(1));
    // The search's own thread finds no row ids to stand for the rows, which
    // are then read as they were.
    QCOMPARE(searchedOnThread(session, only(Province, QStringLiteral("广"))),
             searched(session, only(Province, QStringLiteral("广"))));
}

// A criterion holding U+0000 ends SQLite's statement early there: the index
// leaves it to SQLite, which gives the same error with or without it.
void TestSearchIndex::textSQLiteCannotRun()
{
    Paths paths(m_store);
    QCOMPARE(paths.waitForIndex(), SearchIndex::State::Ready);
    const SearchCriteria criteria = only(Company, QStringLiteral("电") + QChar(0) + "子");
    QVERIFY(!searchAnsweredInMemory(paths.indexedSession, criteria));
    QVERIFY(
        !paths.indexedSession.searchIndex()->rowIds(BuildSearchStatement(criteria)->conditions));
    QString sqliteError, indexedError;
    try {
        searched(paths.plainSession, criteria);
    } catch (const QuorvaneError &e) {
        sqliteError = e.message();
    }
    try {
        searched(paths.indexedSession, criteria);
    } catch (const QuorvaneError &e) {
        indexedError = e.message();
    }
    QVERIFY(!sqliteError.isEmpty());
    QCOMPARE(indexedError, sqliteError);
}

// Damage met halfway through the build: the index gives up without a word,
// and the search reports the damage exactly as it did without an index.
void TestSearchIndex::damagedStore()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("damaged.db"));
    {
        QList<CompanyRow> companies;
        for (int r = 0; r < 3000; ++r) {
            companies << CompanyRow{
                {EnterpriseTable::enterpriseCode, QString::number(r)},
                {EnterpriseTable::companyName, QStringLiteral("电子公司%1").arg(r)},
                {EnterpriseTable::businessScope, QString(200, QChar(u'业'))}};
        }
        createCompanyStore(path, companies);
    }
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        const qint64 pageSize = 4096;
        file.seek(file.size() / 2 / pageSize * pageSize);
        file.write(QByteArray(int(pageSize), '\xA5'));
    }
    Paths paths(path);
    QCOMPARE(paths.waitForIndex(), SearchIndex::State::Failed);
    // Both connections' checks of the store have had their say, so neither
    // search can race its own connection's news of the damage.
    for (Connection *connection : {&paths.indexed, &paths.plain}) {
        try {
            connection->waitForIntegrityCheck();
        } catch (const QuorvaneError &) {
        }
    }
    QString sqliteError, indexedError;
    try {
        searched(paths.plainSession, only(Company, QStringLiteral("电子")));
    } catch (const QuorvaneError &e) {
        sqliteError = e.message();
    }
    try {
        searched(paths.indexedSession, only(Company, QStringLiteral("电子")));
    } catch (const QuorvaneError &e) {
        indexedError = e.message();
    }
    QVERIFY(!sqliteError.isEmpty());
    QCOMPARE(indexedError, sqliteError);
    QString threadError;
    try {
        searchedOnThread(paths.plainSession, only(Company, QStringLiteral("电子")));
    } catch (const QuorvaneError &e) {
        threadError = e.message();
    }
    QCOMPARE(threadError, sqliteError);
}

// A Jet file read into memory gets its index as the store does.
void TestSearchIndex::jetStore()
{
    Paths paths(jetFixture);
    QCOMPARE(paths.waitForIndex(), SearchIndex::State::Ready);
    QCOMPARE(paths.indexedSession.searchIndex()->rowCount(), 300);
    for (const SearchCriteria &criteria :
         {only(Company, QStringLiteral("公司")), only(Province, QStringLiteral("广")),
          only(Scope, QStringLiteral("LED")), only(Address, QStringLiteral("路"))}) {
        const std::optional<SearchStatements> statements = BuildSearchStatement(criteria);
        QVERIFY(paths.indexedSession.searchIndex()->rowIds(statements->conditions));
        QCOMPARE(searched(paths.indexedSession, criteria), searched(paths.plainSession, criteria));
        // On the one handle of the store in memory, shared with the window.
        QCOMPARE(searchedOnThread(paths.plainSession, criteria),
                 searched(paths.plainSession, criteria));
    }
}

QTEST_GUILESS_MAIN(TestSearchIndex)
#include "tst_searchindex.moc"
