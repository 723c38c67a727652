// The search: trimming the criteria, the two statements, what they find on
// a small store, and input meant to break them.

#include "data/jet/Connection.h"
#include "data/search/Query.h"
#include "data/search/Search.h"
#include "data/search/SearchIndex.h"
#include "data/search/SearchSession.h"
#include "data/store/DatabaseLocation.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/QuorvaneError.h"
#include "data/store/Sqlite.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "TestStores.h"

namespace {

// The order matches the pointer table in set() and the member order that SearchCriteria's braces
// fill, so Field(f) for f from TradeCode to Address reaches each of the six criteria exactly once.
enum Field { TradeCode, Scope, Company, Trade, Province, Address };

// Writes value into the one criterion the field picks and leaves the other five untouched.
void set(SearchCriteria &criteria, Field field, const QString &value)
{
    // Indexed by Field: entry 0 is tradeCode and 5 is address. Reordering this table or the enum
    // points every case at a different column.
    QString *fields[] = {&criteria.tradeCode, &criteria.businessScope, &criteria.companyName,
                         &criteria.trade,     &criteria.province,      &criteria.address};
    *fields[field] = value;
}

SearchCriteria only(Field field, const QString &value)
{
    SearchCriteria criteria;
    set(criteria, field, value);
    return criteria;
}

// {} for NULL.
const QList<CompanyRow> companies = companyRows(
    {EnterpriseTable::enterpriseCode, EnterpriseTable::province, EnterpriseTable::companyName,
     EnterpriseTable::address, EnterpriseTable::businessScope, EnterpriseTable::tradeCode,
     EnterpriseTable::trade},
    {
        {"E001", "广东省", "深圳电子有限公司", "深圳市南山区", "Software development; 电子产品",
         "C13", "电子"},
        {"E002", "广西壮族自治区", "南宁电子厂", "南宁市青秀区", "software SERVICES", "C1301",
         "电子元件"},
        {"E003", "江苏广陵", "广陵机械有限公司", "扬州市广陵区", "机械制造", "C34", "机械"},
        {"E004", "北京市", "O'Brien 咨询有限公司", "北京市朝阳区", "CONSULTING 100% 服务", "L72",
         "咨询"},
        {"E005", "上海市", "上海ΣΙΓΜΑ贸易公司", "上海市黄浦区", "ΕΛΛΗΝΙΚΆ εμπόριο", "F51", "贸易"},
        {"E006", "浙江省", {}, {}, {}, "C13", {}},
        {"E007", "上海市", "Ａｃｍｅ 公司", "上海_浦东", "trade_x 50%", "F52", "贸易"},
        {"E008", "天津市", "ПРИВЕТ компания", "Café Street 5", "ÉCOLE de commerce", "P82", "教育"},
        {"E009", "广东省", "中国　联合 [集团]", "广州市\\天河区", "电子", "C39", "电子"},
    },
    {{EnterpriseTable::postcode, "100000"},
     {EnterpriseTable::telephone, "010-1"},
     {"注册资本", 500},
     {"备注", "外资"}});

// The store of the companies above; given a schema, a store of that schema
// alone.
QString makeStore(const QTemporaryDir &dir, const QString &name = QStringLiteral("zoradu.dll"),
                  const QByteArray &schema = {})
{
    const QString path = dir.filePath(name);
    // With a schema, the file holds only that schema and no rows. The failing-statement tests use
    // this for a table with too few columns for the search.
    if (!schema.isEmpty()) {
        SqliteDatabase::openForWriting(path).exec(schema);
        return path;
    }
    // The two extra columns take the extra values 注册资本 = 500 and 备注 = 外资 that every company row
    // carries.
    return createCompanyStore(path, companies,
                              {QStringLiteral("注册资本 INTEGER"), QStringLiteral("备注 TEXT")});
}

// Collects the enterprise code of every row the query holds. Sorting them makes the comparison
// independent of the order the search returned them in.
QStringList codes(const Query &rows)
{
    QStringList result;
    const int column = rows.fieldIndex(EnterpriseTable::enterpriseCode);
    for (int r = 0; r < rows.recordCount(); ++r)
        result << rows.text(r, column);
    result.sort();
    return result;
}

// The statement with every string literal emptied, and the literals' contents.
std::pair<QString, QStringList> splitLiterals(const QString &sql)
{
    // Worked example: a 'x''y' b gives the skeleton a '' b and the one literal x'y.
    QString skeleton;
    QStringList literals;
    for (qsizetype i = 0; i < sql.size(); ++i) {
        if (sql[i] != QLatin1Char('\'')) {
            skeleton += sql[i];
            continue;
        }
        QString literal;
        for (++i; i < sql.size(); ++i) {
            if (sql[i] == QLatin1Char('\'')) {
                // A quote followed by another quote is an escaped quote inside the literal: one
                // quote goes into the content, and both are consumed.
                if (i + 1 < sql.size() && sql[i + 1] == QLatin1Char('\'')) {
                    literal += QLatin1Char('\'');
                    ++i;
                    continue;
                }
                // A lone quote closes the literal, and the outer loop's ++i then steps past it.
                break;
            }
            literal += sql[i];
        }
        // This also runs for a literal left unclosed, which then takes the rest of the statement.
        skeleton += QStringLiteral("''");
        literals << literal;
    }
    return {skeleton, literals};
}

} // namespace

// init() gives each test function a fresh connection and session, while the store on disk is built
// once and shared.
class TestSearch final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void trimming_data();
    void trimming();
    void statements_data();
    void statements();
    void workedExample();
    void nothingToSearchFor();
    void totalText();

    void matches_data();
    void matches();
    void badInput_data();
    void badInput();
    void nulCharacter();
    void byteOrderMarkIsACharacter_data();
    void byteOrderMarkIsACharacter();
    void rowStatementFails();
    void countStatementFails();

private:
    QTemporaryDir m_dir;
    QString m_path;
    // Declared before m_session, so at destruction the session goes first, before the connection
    // it was made from.
    std::unique_ptr<Connection> m_connection;
    std::unique_ptr<SearchSession> m_session;
};

void TestSearch::initTestCase()
{
    m_path = makeStore(m_dir);
}

void TestSearch::init()
{
    // Any warning during a test function fails it, so a search that only logs a problem cannot
    // pass.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    // The old session was made from the old connection, so it is dropped before that connection is
    // replaced.
    m_session.reset();
    // The connection gets its location here but is not opened; rowStatementFails relies on it
    // staying unconnected.
    m_connection = std::make_unique<Connection>();
    m_session = std::make_unique<SearchSession>(*m_connection);
    m_connection->setConnectionString(
        DatabaseLocation::connectionString(m_path, DatabaseLocation::password));
}

// The rows show the trim rule. ASCII space and the controls U+0000 to U+001F go from both ends.
// U+3000, U+00A0, U+007F and every blank inside the text stay.
void TestSearch::trimming_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("trimmed");
    QTest::newRow("plain") << "C13"
                           << "C13";
    QTest::newRow("spaces") << "  C13  "
                            << "C13";
    QTest::newRow("controls") << QStringLiteral("\t\r\n\x01"
                                                "C13\x1f ")
                              << "C13";
    QTest::newRow("NUL at the ends") << (QChar(0) + QStringLiteral("C13") + QChar(0)) << "C13";
    QTest::newRow("inner blanks stay") << " 电子 有限\t公司 "
                                       << "电子 有限\t公司";
    QTest::newRow("ideographic space stays") << "　电子　"
                                             << "　电子　";
    QTest::newRow("only ideographic space") << "　"
                                            << "　";
    QTest::newRow("no-break space stays") << "\u00a0x\u00a0"
                                          << "\u00a0x\u00a0";
    QTest::newRow("DEL stays") << "\x7f"
                               << "\x7f";
    QTest::newRow("only blanks") << " \t\n "
                                 << "";
    QTest::newRow("empty") << ""
                           << "";
}

// For each of the six fields, the same typed text gives a criterion and a statement exactly when
// something is left after trimming. That statement carries the trimmed text.
void TestSearch::trimming()
{
    QFETCH(QString, typed);
    QFETCH(QString, trimmed);
    QCOMPARE(SearchCriteria::trimmed(typed), trimmed);
    for (int f = TradeCode; f <= Address; ++f) {
        const SearchCriteria criteria = only(Field(f), typed);
        QCOMPARE(criteria.hasAny(), !trimmed.isEmpty());
        const auto statements = BuildSearchStatement(criteria);
        QCOMPARE(statements.has_value(), !trimmed.isEmpty());
        if (statements)
            QVERIFY(statements->rows.contains(trimmed));
    }
}

// Code and province match by prefix, company, industry and address anywhere through LIKE, and the
// scope through a case-folded InStr.
void TestSearch::statements_data()
{
    QTest::addColumn<SearchCriteria>("criteria");
    QTest::addColumn<QString>("conditions");

    const auto add = [](const char *name, const SearchCriteria &criteria, const char *conditions) {
        QTest::newRow(name) << criteria << QString::fromUtf8(conditions);
    };
    add("industry code", only(TradeCode, "C13"), " AND 行业代码 like 'C13%'");
    add("business scope", only(Scope, "Software"),
        " AND InStr(1,LCase(经营范围),LCase('Software'),0)<>0");
    add("company name", only(Company, "电子"), " AND 公司名称 like '%电子%'");
    add("industry", only(Trade, "电子"), " AND 行业 like '%电子%'");
    add("province", only(Province, "广"), " AND 省份 like '广%'");
    add("address", only(Address, "深圳"), " AND 地址 like '%深圳%'");
    // Only quotes are escaped, by doubling: O'Brien''s has three quotes and becomes O''Brien''''s
    // with six.
    add("quotes doubled", only(Company, "O'Brien''s"), " AND 公司名称 like '%O''Brien''''s%'");
    add("quote in scope", only(Scope, "it's"), " AND InStr(1,LCase(经营范围),LCase('it''s'),0)<>0");
    // %, _, [, the backslash, the double quote and %1 pass through untouched, so % and _ keep
    // their wildcard meaning in the LIKE fields.
    add("nothing else altered", only(Address, "%_[\\\"%1"), " AND 地址 like '%%_[\\\"%1%'");

    // Brace order is tradeCode, businessScope, companyName, trade, province, address, which is
    // also the order the conditions are written in.
    SearchCriteria all{"a", "b", "c", "d", "e", "f"};
    add("all six in fixed order", all,
        " AND 行业代码 like 'a%' AND InStr(1,LCase(经营范围),LCase('b'),0)<>0"
        " AND 公司名称 like '%c%' AND 行业 like '%d%' AND 省份 like 'e%' AND 地址 like '%f%'");
    // " x " trims to x, the tab and the empty strings leave no condition, and the ideographic
    // space survives trimming, so three conditions remain.
    SearchCriteria some{" x ", "\t", "", "　", "", "y"};
    add("absent ones skipped", some,
        " AND 行业代码 like 'x%' AND 行业 like '%　%' AND 地址 like '%y%'");
}

void TestSearch::statements()
{
    QFETCH(SearchCriteria, criteria);
    QFETCH(QString, conditions);
    const std::optional<SearchStatements> statements = BuildSearchStatement(criteria);
    QVERIFY(statements);
    // WHERE 1=1 lets every condition, the first one included, begin with " AND".
    QCOMPARE(statements->rows, QStringLiteral("SELECT * FROM 外商 WHERE 1=1") + conditions);
    QCOMPARE(statements->count,
             QStringLiteral("SELECT Count(*) as totalcount FROM 外商 WHERE 1=1") + conditions);
}

void TestSearch::workedExample()
{
    // The conditions come out in field order, code before company, whichever field was assigned
    // first.
    SearchCriteria criteria;
    criteria.tradeCode = QStringLiteral("C13");
    criteria.companyName = QStringLiteral("电子");
    const auto statements = BuildSearchStatement(criteria);
    QVERIFY(statements);
    QCOMPARE(
        statements->rows,
        QStringLiteral(
            "SELECT * FROM 外商 WHERE 1=1 AND 行业代码 like 'C13%' AND 公司名称 like '%电子%'"));
    QCOMPARE(statements->count,
             QStringLiteral("SELECT Count(*) as totalcount FROM 外商 WHERE 1=1 AND 行业代码 like "
                            "'C13%' AND 公司名称 like '%电子%'"));
}

void TestSearch::nothingToSearchFor()
{
    // Nothing runs and nothing changes: the rows of the last search stay.
    Query rows(m_connection.get());
    // The prefix 广 finds E001, E002 and E009, so the row set has something to lose.
    QCOMPARE(runSearch(*m_session, rows, only(Province, QStringLiteral("广"))),
             std::optional<qint64>(3));
    QSignalSpy scrolled(&rows, &Query::afterScroll);
    QSignalSpy state(&rows, &Query::stateChanged);
    // Moves from record 1 to record 2, which is the one afterScroll the spy expects.
    rows.next();
    for (const SearchCriteria &criteria :
         {SearchCriteria{}, SearchCriteria{" ", "\t", "\n", "\r\n", QString(QChar(0)), ""}}) {
        QVERIFY(!BuildSearchStatement(criteria));
        QCOMPARE(runSearch(*m_session, rows, criteria), std::nullopt);
    }
    // Still open with three records, on record 2, with no further scroll and no state change: the
    // blank searches touched nothing.
    QVERIFY(rows.isOpen());
    QCOMPARE(rows.recordCount(), 3);
    QCOMPARE(rows.recNo(), 2);
    QCOMPARE(scrolled.count(), 1);
    QCOMPARE(state.count(), 0);
}

void TestSearch::totalText()
{
    // The prefix 总记录： is followed by the plain number, with no grouping even for 1234567.
    QCOMPARE(::totalText(25), QStringLiteral("总记录：25"));
    QCOMPARE(::totalText(0), QStringLiteral("总记录：0"));
    QCOMPARE(::totalText(1234567), QStringLiteral("总记录：1234567"));
}

void TestSearch::matches_data()
{
    QTest::addColumn<SearchCriteria>("criteria");
    QTest::addColumn<QStringList>("expected");

    const auto add = [](const char *name, const SearchCriteria &criteria, QStringList expected) {
        QTest::newRow(name) << criteria << expected;
    };
    // The province match is a prefix match. E003's 江苏广陵 holds 广 only in the middle and is not
    // found, and 东 finds nothing.
    add("province starts with 广", only(Province, "广"), {"E001", "E002", "E009"});
    add("province 广东", only(Province, "广东"), {"E001", "E009"});
    add("province in the middle", only(Province, "东"), {});
    add("company contains 电子", only(Company, "电子"), {"E001", "E002"});
    add("industry code prefix", only(TradeCode, "C13"), {"E001", "E002", "E006"});
    // The conditions are joined by AND. C13 alone finds E001, E002 and E006, 电子 alone finds E001
    // and E002, and together they find E001 and E002.
    add("code and company", SearchCriteria{"C13", "", "电子", "", "", ""}, {"E001", "E002"});
    add("scope upper", only(Scope, "SOFTWARE"), {"E001", "E002"});
    add("scope lower", only(Scope, "software"), {"E001", "E002"});
    add("scope Greek", only(Scope, "ελληνικά"), {"E005"});
    add("scope diacritics", only(Scope, "école"), {"E008"});
    // InStr takes % as a plain character: it occurs in E004's 100% and E007's 50%.
    add("scope % plain", only(Scope, "%"), {"E004", "E007"});
    add("scope 100% plain", only(Scope, "100%"), {"E004"});
    add("scope _ plain", only(Scope, "_"), {"E007"});
    add("scope e_x is not a wildcard", only(Scope, "e_x"), {"E007"});
    // d_v finds nothing, although E001's "development" holds "dev", so the _ is not a wildcard
    // here.
    add("scope d_v is not a wildcard", only(Scope, "d_v"), {});
    // In LIKE, % alone matches every company name that is not NULL, so only E006 is missing.
    add("company % wildcard", only(Company, "%"),
        {"E001", "E002", "E003", "E004", "E005", "E007", "E008", "E009"});
    // The _ stands for one character: 南_电 matches 南宁电子厂.
    add("company _ wildcard", only(Company, "南_电"), {"E002"});
    add("address _ literal too", only(Address, "上海_浦东"), {"E007"});
    add("company apostrophe", only(Company, "O'Brien"), {"E004"});
    // Case is ignored beyond ASCII as well: full-width, Greek and Cyrillic names match when typed
    // in the other case.
    add("company fullwidth upper", only(Company, "ＡＣＭＥ"), {"E007"});
    add("company fullwidth lower", only(Company, "ａｃｍｅ"), {"E007"});
    add("company Greek lower", only(Company, "σιγμα"), {"E005"});
    add("company Cyrillic lower", only(Company, "привет"), {"E008"});
    add("address diacritics", only(Address, "CAFÉ"), {"E008"});
    add("ideographic space", only(Company, "　"), {"E009"});
    add("brackets are plain", only(Company, "[集团]"), {"E009"});
    add("backslash", only(Address, "\\"), {"E009"});
    add("industry", only(Trade, "电子"), {"E001", "E002", "E009"});
    add("industry and province", SearchCriteria{"", "", "", "电子", "广东", ""}, {"E001", "E009"});
    // Only E001 meets all six: a code starting with C, 电子 in scope, name and industry, a province
    // starting with 广 and 深圳 in the address.
    add("all six", SearchCriteria{"C", "电子", "电子", "电子", "广", "深圳"}, {"E001"});
    add("trimmed", only(Province, "\t广\n"), {"E001", "E002", "E009"});
    add("nothing found", only(Company, "不存在的公司"), {});
}

void TestSearch::matches()
{
    QFETCH(SearchCriteria, criteria);
    QFETCH(QStringList, expected);

    Query rows(m_connection.get());
    QSignalSpy scrolled(&rows, &Query::afterScroll);
    const std::optional<qint64> total = runSearch(*m_session, rows, criteria);
    QVERIFY(total);
    QCOMPARE(codes(rows), expected);
    QCOMPARE(*total, qint64(expected.size()));
    // After a search with results, the row set stands on record 1 and has scrolled once. With no
    // results, it stands on 0 and has not scrolled.
    QCOMPARE(rows.recNo(), expected.isEmpty() ? 0 : 1);
    QCOMPARE(scrolled.count(), expected.isEmpty() ? 0 : 1);
}

// U+FEFF is a character like any other, in a criterion and in the data, on
// the index's path and on SQLite's: a decoder that takes it for a
// byte-order mark would empty the criterion and match every row.
void TestSearch::byteOrderMarkIsACharacter_data()
{
    QTest::addColumn<SearchCriteria>("criteria");
    QTest::addColumn<QStringList>("expected");
    // Each case runs twice, once answered by the index and once by SQLite, and both must give the
    // same rows.
    QTest::addColumn<bool>("index");

    const QString bom(QChar(0xFEFF));
    for (const bool index : {true, false}) {
        const char *path = index ? "index: " : "sqlite: ";
        const auto add = [&](const char *name, const SearchCriteria &criteria,
                             const QStringList &expected) {
            QTest::newRow(qPrintable(QString::fromLatin1(path) + QString::fromLatin1(name)))
                << criteria << expected << index;
        };
        // Only B1 has U+FEFF in province, company and scope, so U+FEFF alone finds B1 and neither
        // B2 nor the empty B3.
        add("province of U+FEFF alone", only(Province, bom), {"B1"});
        add("scope of U+FEFF alone", only(Scope, bom), {"B1"});
        add("company of U+FEFF alone", only(Company, bom), {"B1"});
        add("province after U+FEFF", only(Province, bom + QStringLiteral("广东")), {"B1"});
        // B1's province starts with U+FEFF, so the prefix 广东 finds B2 only.
        add("province without it", only(Province, QStringLiteral("广东")), {"B2"});
        add("caseless company", only(Company, bom + QStringLiteral("Acme")), {"B1"});
        add("folded company", only(Company, bom + QStringLiteral("ACME")), {"B1"});
        add("folded scope", only(Scope, bom + QStringLiteral("SOFTWARE")), {"B1"});
        add("inside", only(Address, QStringLiteral("路") + bom), {"B2"});
    }
}

void TestSearch::byteOrderMarkIsACharacter()
{
    QFETCH(SearchCriteria, criteria);
    QFETCH(QStringList, expected);
    QFETCH(bool, index);

    const QString bom(QChar(0xFEFF));
    // One store serves every row of this test: it is made on the first row and found existing on
    // the rest.
    const QString path = m_dir.filePath(QStringLiteral("bom.db"));
    if (!QFileInfo::exists(path)) {
        createCompanyStore(
            path,
            companyRows({EnterpriseTable::enterpriseCode, EnterpriseTable::province,
                         EnterpriseTable::companyName, EnterpriseTable::address,
                         EnterpriseTable::businessScope},
                        {
                            {"B1", bom + "广东省", bom + "Acme 公司", "中山路", bom + "software"},
                            {"B2", "广东省", "Acme 公司", "中山路" + bom + "1号", "software"},
                            {"B3", "", "", "", ""},
                        }));
    }
    Connection connection;
    // A connection and session of its own let the index be switched on or off before the
    // connection opens.
    SearchSession session{connection};
    session.setSearchIndexEnabled(index);
    connection.setConnectionString(
        DatabaseLocation::connectionString(path, DatabaseLocation::password));
    connection.open();
    // Waiting for Ready makes sure the index, not SQLite, answers the "index:" rows.
    if (index)
        QCOMPARE(session.searchIndex()->waitUntilBuilt(), SearchIndex::State::Ready);
    Query rows(&connection);
    const std::optional<qint64> total = runSearch(session, rows, criteria);
    QVERIFY(total);
    QCOMPARE(codes(rows), expected);
    // Shown as stored, the U+FEFF in front too.
    if (expected == QStringList{"B1"})
        QVERIFY(rows.text(0, rows.fieldIndex(EnterpriseTable::province)).startsWith(bom));
}

// findsNothing marks values that no row holds in any of the six fields. The others, such as a lone
// quote matching O'Brien, may find rows and are checked only for a consistent count.
void TestSearch::badInput_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("findsNothing");

    QTest::newRow("quote") << "'" << false;
    QTest::newRow("two quotes") << "''" << true;
    QTest::newRow("injection") << "x' OR '1'='1" << true;
    QTest::newRow("injection comment") << "x'--" << true;
    QTest::newRow("injection union") << "' UNION SELECT * FROM 外商 --" << true;
    QTest::newRow("statement end") << "'; DROP TABLE 外商; --" << true;
    QTest::newRow("percent") << "%" << false;
    QTest::newRow("underscore") << "_" << false;
    QTest::newRow("bracket") << "[" << false;
    QTest::newRow("brackets") << "[a-z]" << true;
    QTest::newRow("backslash") << "\\" << false;
    QTest::newRow("backslash quote") << "\\'" << true;
    QTest::newRow("double quote") << "\"" << true;
    QTest::newRow("controls") << QStringLiteral("a\x01\x07\x1b\x7f b") << true;
    QTest::newRow("line break inside") << "a\nb" << true;
    QTest::newRow("10000 characters") << QStringLiteral("电").repeated(10000) << true;
    QTest::newRow("10000 wildcards") << QStringLiteral("%_").repeated(5000) << true;
    QTest::newRow("5000 quotes") << QStringLiteral("a'").repeated(5000) << true;
    QTest::newRow("outside the BMP") << "𠀀😀𐐀" << true;
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << true;
    QTest::newRow("place markers") << "%1%2" << true;
}

void TestSearch::badInput()
{
    QFETCH(QString, value);
    QFETCH(bool, findsNothing);

    // Each value is tried in all six fields, since the fields build their conditions differently.
    for (int f = TradeCode; f <= Address; ++f) {
        const SearchCriteria criteria = only(Field(f), value);
        const auto statements = BuildSearchStatement(criteria);
        QVERIFY(statements);
        // The same field with the one-letter value v gives the statement's expected shape.
        const auto probe = BuildSearchStatement(only(Field(f), QStringLiteral("v")));

        // Well-formed: the text stays inside its one literal, whole.
        const auto [skeleton, literals] = splitLiterals(statements->rows);
        const auto [expectedSkeleton, probeLiterals] = splitLiterals(probe->rows);
        // The skeletons, with literals emptied, must match, so no part of the value escaped its
        // literal.
        QCOMPARE(skeleton, expectedSkeleton);
        QCOMPARE(literals.size(), 1);
        QVERIFY(literals.first().contains(SearchCriteria::trimmed(value)));
        // Worked example: the company probe literal %v% has 3 characters, so x' OR '1'='1 (12
        // characters) must give 3 - 1 + 12 = 14. Quotes count once each, since splitLiterals
        // undoes the doubling.
        QCOMPARE(literals.first().size(),
                 probeLiterals.first().size() - 1 + SearchCriteria::trimmed(value).size());
        QCOMPARE(splitLiterals(statements->count).second, literals);

        Query rows(m_connection.get());
        const std::optional<qint64> total = runSearch(*m_session, rows, criteria);
        QVERIFY(total);
        // The total from the count statement must equal the rows the row statement loaded.
        QCOMPARE(*total, qint64(rows.recordCount()));
        if (findsNothing)
            QCOMPARE(*total, 0);
    }
}

void TestSearch::nulCharacter()
{
    // SQLite stops reading a statement at a NUL; the search must not run
    // what is left of it, nor crash: it reports the character.
    const QString value = QStringLiteral("电子") + QChar(0) + QStringLiteral("' OR 1=1 --");
    for (int f = TradeCode; f <= Address; ++f) {
        Query rows(m_connection.get());
        // A successful search first leaves the row set open with three rows, so the failing search
        // can be seen closing it.
        QCOMPARE(runSearch(*m_session, rows, only(Province, QStringLiteral("广"))),
                 std::optional<qint64>(3));
        try {
            // The NUL sits between 电子 and the quote, not at an end, so trimming does not remove
            // it.
            runSearch(*m_session, rows, only(Field(f), value));
            QFAIL("a statement holding NUL ran");
        } catch (const QuorvaneError &error) {
            QVERIFY2(error.message().contains(QStringLiteral("空字符")),
                     qPrintable(error.message()));
        }
        // After the error the row set is closed, and the earlier three rows are gone.
        QVERIFY(!rows.isOpen());
    }
}

void TestSearch::rowStatementFails()
{
    // The rows' store lacks the columns, so the row statement fails: the
    // grid is left empty and the count, on a connection of its own here,
    // is never run (that connection never opens).
    QTemporaryDir dir;
    // The table exists but has too few columns for the search's conditions, so a plain SELECT * on
    // it still opens.
    const QString bad = makeStore(dir, QStringLiteral("bad.db"), narrowEnterpriseTable());
    Connection rowsConnection;
    rowsConnection.setConnectionString(
        DatabaseLocation::connectionString(bad, DatabaseLocation::password));
    // The row set has its own connection to the narrow store, while m_session is on m_connection
    // to the full store.
    Query rows(&rowsConnection);
    rows.setSql(QStringLiteral("SELECT * FROM 外商"));
    rows.open();
    // The row set is open before the search, so its closed state afterwards comes from the
    // failure.
    QVERIFY(rows.isOpen());

    QVERIFY_THROWS_EXCEPTION(QuorvaneError,
                             runSearch(*m_session, rows, only(Company, QStringLiteral("电子"))));
    QVERIFY(!rows.isOpen());
    QCOMPARE(rows.recordCount(), 0);
    QVERIFY(!m_connection->isConnected());
}

void TestSearch::countStatementFails()
{
    // Only the count's store lacks the column: the new rows stay.
    QTemporaryDir dir;
    // This is the narrow store of rowStatementFails, but here it serves the count's session.
    const QString bad = makeStore(dir, QStringLiteral("bad.db"), narrowEnterpriseTable());
    Connection countConnection;
    SearchSession countConnectionSession{countConnection};
    countConnection.setConnectionString(
        DatabaseLocation::connectionString(bad, DatabaseLocation::password));
    // The rows run on the full store through m_connection, so the row statement succeeds.
    Query rows(m_connection.get());
    QSignalSpy scrolled(&rows, &Query::afterScroll);
    QVERIFY_THROWS_EXCEPTION(QuorvaneError, runSearch(countConnectionSession, rows,
                                                      only(Company, QStringLiteral("电子"))));
    // Still open with E001 and E002 and scrolled once: rows loaded before the count failed stay in
    // place.
    QVERIFY(rows.isOpen());
    QCOMPARE(codes(rows), (QStringList{"E001", "E002"}));
    QCOMPARE(scrolled.count(), 1);
}

// Builds a main with a core application object and no GUI, since no widgets are needed.
QTEST_GUILESS_MAIN(TestSearch)
#include "tst_search.moc"
