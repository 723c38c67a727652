// Filters on any column, the variant forms (繁简通搜) and pinyin: each case
// answered in memory (the filters' columns, the index for the criteria) and
// by SQLite running the statement with our functions, which must agree.

#include "data/jet/Connection.h"
#include "data/search/MatchRanges.h"
#include "data/search/Query.h"
#include "data/search/Search.h"
#include "data/search/SearchIndex.h"
#include "data/search/SearchSession.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/FormMatch.h"
#include "data/store/TextForms.h"

#include <QTemporaryDir>
#include <QTest>

#include "TestSessions.h"
#include "TestStores.h"

namespace {

using namespace EnterpriseTable;

// {} for NULL. F08 has a character outside the BMP without a reading
// between 华 and 为; F10 is a Latin name.
const QList<CompanyRow> companies =
    companyRows({enterpriseCode, province, companyName, address, businessScope, tradeCode, postcode,
                 trade, telephone, fax, QStringLiteral("注册资本")},
                {
                    {"F01",
                     "北京市",
                     "华为技术有限公司",
                     "北京市海淀区",
                     "通信设备",
                     "C40",
                     "100085",
                     "通信",
                     "010-6552-9988",
                     {},
                     500},
                    {"F02", "重庆市", "重庆长安汽车", "重庆市江北区", "汽车制造", "C37", "400023",
                     "汽车", "023-6759-1234", "", 800},
                    {"F03",
                     "台湾省",
                     "臺灣電子股份有限公司",
                     "臺北市",
                     "電子產品",
                     "C41",
                     "100",
                     "电子",
                     "886-2-1234",
                     {},
                     1500},
                    {"F04",
                     "广东省",
                     "台湾电子（广州）有限公司",
                     "廣州市天河區",
                     "电子产品 ABC",
                     "C41",
                     "510000",
                     "电子",
                     "020-1234-5678",
                     "020-1111",
                     {}},
                    {"F05",
                     "上海市",
                     "ＡＢＣ贸易公司",
                     "上海市１２３号",
                     "trade",
                     "F51",
                     "200000",
                     "贸易",
                     {},
                     {},
                     {}},
                    {"F06",
                     "上海市",
                     "abc 100% 纯_净",
                     "上海市123号",
                     "50%_off",
                     "F52",
                     "200001",
                     "贸易",
                     "",
                     {},
                     {}},
                    {"F07", "江苏省", {}, {}, {}, "C13", {}, {}, {}, {}, {}},
                    {"F08",
                     "浙江省",
                     "华\U00020002为技术公司",
                     "杭州市",
                     "软件",
                     "I65",
                     "310000",
                     "软件",
                     "0571-1",
                     {},
                     {}},
                    {"F09",
                     "福建省",
                     "绿色女装店",
                     "福州市",
                     "服装",
                     "F52",
                     "350000",
                     "服装",
                     "0591-2",
                     {},
                     {}},
                    {"F10",
                     "北京市",
                     "Huawei Tech",
                     "北京市",
                     "software",
                     "I65",
                     "100000",
                     "软件",
                     "010-3",
                     {},
                     {}},
                });

using Filters = QList<QPair<QString, QString>>;

// Returns a copy of the given criteria with the filters appended in the order listed and the
// variant flag set, so each data row carries one complete SearchCriteria.
SearchCriteria withFilters(SearchCriteria criteria, const Filters &filters, bool variants)
{
    for (const auto &[column, text] : filters)
        criteria.filters.push_back({column, text});
    criteria.variants = variants;
    return criteria;
}

// Collects the enterprise code of every record in record order, so comparing the list against a
// case's expected codes also checks the order of the rows.
QStringList codes(const Query &rows)
{
    QStringList result;
    const int column = rows.fieldIndex(enterpriseCode);
    for (int r = 0; r < rows.recordCount(); ++r)
        result << rows.text(r, column);
    return result;
}

} // namespace

// Qt runs the private slots as test functions; initTestCase runs once before the others, and each
// *_data slot supplies the rows for the slot of the same name.
class TestFilters final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Builds the company store in the temporary directory with the extra integer column 注册资本 and
    // opens it; every later case needs the index Ready, since search() requires criteria answered
    // in memory.
    void initTestCase();

    void statementsUnchangedWithoutFilters();
    void filterStatement();
    void search_data();
    void search();
    void foldedForms_data();
    void foldedForms();
    void filterMarks_data();
    void filterMarks();

private:
    void addCases(bool variants);

    // Declared before m_opened, so it is destroyed after it and the store file outlives the open
    // connection.
    QTemporaryDir m_dir;
    // Set once in initTestCase; all cases share its connection and session.
    std::unique_ptr<Opened> m_opened;
};

void TestFilters::initTestCase()
{
    const QString path = createCompanyStore(m_dir.filePath(QStringLiteral("zoradu.dll")), companies,
                                            {QStringLiteral("注册资本 INTEGER")});
    m_opened = std::make_unique<Opened>(path);
    QCOMPARE(m_opened->index()->state(), SearchIndex::State::Ready);
}

// Without filters or variant forms, the criteria's statements are Jet's.
void TestFilters::statementsUnchangedWithoutFilters()
{
    SearchCriteria criteria;
    criteria.companyName = QStringLiteral("电子");
    criteria.businessScope = QStringLiteral("abc");
    const auto statements = BuildSearchStatement(criteria);
    // The expected statement puts the business scope's InStr before the company name's like,
    // whatever order the criteria were set in.
    QVERIFY(statements && statements->criteriaOnly());
    QCOMPARE(statements->rows,
             QStringLiteral("SELECT * FROM 外商 WHERE 1=1 AND InStr(1,LCase(经营范围),"
                            "LCase('abc'),0)<>0 AND 公司名称 like '%电子%'"));
    // Filters left empty filter nothing.
    criteria.filters = {{telephone, QStringLiteral("  ")}};
    // A filter whose text is only spaces adds no clause, so the statement stays the same as
    // without it.
    QCOMPARE(BuildSearchStatement(criteria)->rows, statements->rows);
}

void TestFilters::filterStatement()
{
    SearchCriteria criteria;
    // The column name is quoted with its double quote doubled, and the text is trimmed with its
    // single quote doubled: " it's " becomes 'it''s'.
    criteria.filters = {{QStringLiteral("注\"册"), QStringLiteral(" it's ")}};
    const auto statements = BuildSearchStatement(criteria);
    QVERIFY(statements);
    QCOMPARE(statements->rows, QStringLiteral("SELECT * FROM 外商 WHERE 1=1 AND "
                                              "FilterMatch(\"注\"\"册\",'it''s',2)"));
    QCOMPARE(statements->filters.size(), size_t(1));
    // A %N in a text is no place marker for the statement's making.
    SearchCriteria markers;
    // With variants on, the business-scope criterion becomes a FilterMatch call instead of Jet's
    // InStr, and the %1, %2, %3 pass through verbatim.
    markers.businessScope = QStringLiteral("%1");
    markers.filters = {{telephone, QStringLiteral("%1%2%3")}};
    markers.variants = true;
    QCOMPARE(BuildSearchStatement(markers)->rows,
             QStringLiteral("SELECT * FROM 外商 WHERE 1=1 AND FilterMatch(经营范围,'%1',1) AND "
                            "FilterMatch(\"电话\",'%1%2%3',3)"));
    // Variants alone, with no criterion or filter, give no statement at all.
    QVERIFY(!BuildSearchStatement(SearchCriteria{.variants = true}));
}

void TestFilters::search_data()
{
    QTest::addColumn<SearchCriteria>("criteria");
    QTest::addColumn<QStringList>("expected");
    // Variants default to off and the criteria to empty, so most rows name only their filters.
    const auto add = [](const char *name, const Filters &filters, const QStringList &expected,
                        bool variants = false, SearchCriteria criteria = {}) {
        QTest::newRow(name) << withFilters(criteria, filters, variants) << expected;
    };
    // Filters on any column, the text as written.
    add("telephone whole", {{telephone, "010-6552-9988"}}, {"F01"});
    add("telephone part", {{telephone, "9988"}}, {"F01"});
    // The text matches F02's 023-6759-1234, F03's 886-2-1234 and F04's 020-1234-5678; F04's fax
    // 020-1111 is another column and plays no part.
    add("telephone with hyphen", {{telephone, "-1234"}}, {"F02", "F03", "F04"});
    // A filter matches anywhere in the text: 100085, 100, 510000, 310000 and 100000 all contain
    // 100.
    add("postcode", {{postcode, "100"}}, {"F01", "F03", "F04", "F08", "F10"});
    add("postcode whole", {{postcode, "200000"}}, {"F05"});
    // Case is ignored, so f0 finds F01 to F09; F10 does not contain F0.
    add("letter case", {{enterpriseCode, "f0"}},
        {"F01", "F02", "F03", "F04", "F05", "F06", "F07", "F08", "F09"});
    // Without variants the full-width ＡＢＣ of F05 is no match, and its business scope is trade.
    add("upper case text", {{businessScope, "ABC"}}, {"F04"});
    // % and _ are plain characters in a filter, not LIKE wildcards, so only F06, which holds them,
    // is found.
    add("percent literal", {{companyName, "100%"}}, {"F06"});
    add("percent alone", {{companyName, "%"}}, {"F06"});
    add("underscore alone", {{companyName, "_"}}, {"F06"});
    add("both wildcards", {{businessScope, "%_"}}, {"F06"});
    // Only F04's fax 020-1111 holds a 1; empty and NULL faxes are simply not matched.
    add("empty and NULL column", {{fax, "1"}}, {"F04"});
    // An integer column is matched by its text: 500 is found in 500 and in 1500.
    add("integer column", {{QStringLiteral("注册资本"), "500"}}, {"F01", "F03"});
    // Filters are joined by AND: 电子 in trade gives F03 and F04, and only F04's address holds 天河.
    add("two filters", {{trade, "电子"}, {address, "天河"}}, {"F04"});
    add("nothing found", {{telephone, "999999"}}, {});
    // The province criterion narrows to F05 and F06; the filter then keeps only F06, since F05's
    // ＡＢＣ is full-width.
    add("with a criterion", {{companyName, "abc"}}, {"F06"}, false,
        SearchCriteria{.province = "上海"});
    // The trade code C4 and trade 电子 leave F03 and F04, both with a hyphen in the telephone.
    add("with two criteria", {{telephone, "-"}}, {"F03", "F04"}, false,
        SearchCriteria{.tradeCode = "C4", .trade = "电子"});
    add("Traditional apart", {{companyName, "臺灣"}}, {"F03"});
    add("full-width apart", {{companyName, "abc"}}, {"F06"});
    // Variant forms, in filters and criteria alike.
    add("臺/台 灣/湾", {{companyName, "台湾"}}, {"F03", "F04"}, true);
    add("台/臺 湾/灣", {{companyName, "臺灣"}}, {"F03", "F04"}, true);
    add("電/电", {{companyName, "電子"}}, {"F03", "F04"}, true);
    add("廣/广", {{address, "广州"}}, {"F04"}, true);
    add("ＡＢＣ/abc", {{companyName, "abc"}}, {"F05", "F06"}, true);
    add("abc/ＡＢＣ", {{companyName, "ＡＢＣ"}}, {"F05", "F06"}, true);
    add("１２３/123", {{address, "123"}}, {"F05", "F06"}, true);
    add("123/１２３", {{address, "１２３"}}, {"F05", "F06"}, true);
    // With variants, 臺灣電子 and the 台湾电子 in F04's name fold to the same text.
    add("criterion contains", {}, {"F03", "F04"}, true, SearchCriteria{.companyName = "臺灣電子"});
    // The province 廣東 folds to 广东, which F04's 广东省 starts with.
    add("criterion starts with", {}, {"F04"}, true, SearchCriteria{.province = "廣東"});
    add("criterion ignoring case", {}, {"F03", "F04"}, true,
        SearchCriteria{.businessScope = "电子产品"});
    // In a criterion _ still stands for any one character: 台_电 fits 台湾电 in both names once 臺灣電 is
    // folded.
    add("criterion's wildcard", {}, {"F03", "F04"}, true, SearchCriteria{.companyName = "台_电"});
    add("criterion and filter", {{telephone, "-1234"}}, {"F04"}, true,
        SearchCriteria{.address = "廣州"});
    // Without variants, 广州 is not found in F04's 廣州市天河區, so no row is left for the filter.
    add("criterion without variants", {{telephone, "-"}}, {}, false,
        SearchCriteria{.address = "广州"});
    // Pinyin: initials, syllables, both, polyphones, ü as v and u.
    add("initials", {{companyName, "hwjs"}}, {"F01"});
    add("syllables and initials", {{companyName, "huaweijs"}}, {"F01"});
    add("mixed", {{companyName, "hwjishu"}}, {"F01"});
    add("upper-case letters", {{companyName, "HWJS"}}, {"F01"});
    add("Latin name also as letters", {{companyName, "huawei"}}, {"F01", "F10"});
    // 重 is read chong here, so 重庆 gives cq; the next case reads it zhong and 长 as chang, giving
    // zqca for 重庆长安.
    add("polyphone chong", {{companyName, "cq"}}, {"F02"});
    add("polyphone zhong", {{companyName, "zqca"}}, {"F02"});
    // 绿 and 女 have ü, typed as v in lvsnvz and as u in lusnuz.
    add("ü as v", {{companyName, "lvsnvz"}}, {"F09"});
    add("ü as u", {{companyName, "lusnuz"}}, {"F09"});
    // In F08 the character without a reading stands between 华 and 为, so hw is found only in F01.
    add("no reading breaks the run", {{companyName, "hw"}}, {"F01"});
    // The run may start after that character: 为技术 gives wjs in both F01 and F08.
    add("after the character without reading", {{companyName, "wjs"}}, {"F01", "F08"});
    add("character outside the BMP", {{companyName, "\U00020002"}}, {"F08"});
    // The letters must cover consecutive characters in full; after 技术 comes 有, whose reading does
    // not start with x.
    add("whole run needed", {{companyName, "hwjsx"}}, {});
    add("pinyin of another column", {{address, "bjs"}}, {"F01", "F10"});
    add("pinyin with variants", {{companyName, "twdz"}}, {"F03", "F04"}, true);
    // The trade code C drops F10 (I65), leaving F01 among the 北京市 addresses.
    add("pinyin and a criterion", {{address, "bj"}}, {"F01"}, false,
        SearchCriteria{.tradeCode = "C"});
}

// The in-memory answer, SQLite's, and what the case expects, in the row
// statement's order.
void TestFilters::search()
{
    QFETCH(SearchCriteria, criteria);
    QFETCH(QStringList, expected);
    SearchSession &session = m_opened->session;
    // The session must answer these criteria itself, not by handing the statement to the database.
    QVERIFY(searchAnsweredInMemory(session, criteria));
    Query inMemory(&m_opened->connection);
    // runSearch fills the query and returns the total; a missing total becomes -1 so the count
    // check fails.
    const std::optional<qint64> total = runSearch(session, inMemory, criteria);
    QCOMPARE(total.value_or(-1), qint64(expected.size()));
    QCOMPARE(codes(inMemory), expected);

    const auto statements = BuildSearchStatement(criteria);
    Query bySqlite(&m_opened->connection);
    // The same criteria as a statement run by SQLite with our functions must give the same codes
    // in the same order.
    bySqlite.setSql(statements->rows);
    bySqlite.open();
    QCOMPARE(codes(bySqlite), expected);
    Query count(&m_opened->connection);
    // The count statement must agree with the expected number of rows too.
    count.setSql(statements->count);
    count.open();
    QCOMPARE(count.firstValueAsInteger(), qint64(expected.size()));
}

void TestFilters::foldedForms_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("folded");
    QTest::newRow("臺") << "臺"
                        << "台";
    QTest::newRow("灣") << "灣"
                        << "湾";
    QTest::newRow("電") << "電"
                        << "电";
    QTest::newRow("廣") << "廣"
                        << "广";
    QTest::newRow("ＡＢＣ") << "ＡＢＣ"
                            << "abc";
    QTest::newRow("１２３") << "１２３"
                            << "123";
    QTest::newRow("full-width signs") << "（％＿）"
                                      << "(%_)";
    QTest::newRow("Simplified stays") << "台湾电子"
                                      << "台湾电子";
    QTest::newRow("outside the BMP stays") << "\U00020002"
                                           << "\U00020002";
    // Folding goes character by character, so 乾 becomes 干 even in 乾隆.
    QTest::newRow("character by character") << "乾隆"
                                            << "干隆";
}

void TestFilters::foldedForms()
{
    QFETCH(QString, text);
    QFETCH(QString, folded);
    std::string out;
    // The text goes in and out as UTF-8 through std::string.
    TextForms::fold(text.toStdString(), true, out);
    QCOMPARE(QString::fromStdString(out), folded);
}

void TestFilters::filterMarks_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // start:length, ...
    // Both occurrences are marked, at 3 and at 8, each five characters long.
    QTest::newRow("with its hyphen") << "-1234"
                                     << "020-1234-1234"
                                     << "3:5,8:5";
    // % and _ are matched as written, so 50%x is not marked.
    QTest::newRow("% and _ as written") << "50%_"
                                        << "50%_off 50%x"
                                        << "0:4";
    QTest::newRow("letter case") << "ABC"
                                 << "xabcx"
                                 << "1:3";
    // A match by pinyin yields no ranges, so the joined list is empty.
    QTest::newRow("pinyin is not marked") << "hwjs"
                                          << "华为技术"
                                          << "";
}

// The detail window and the grid mark where a filter's text stands.
void TestFilters::filterMarks()
{
    QFETCH(QString, typed);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    SearchCriteria criteria;
    criteria.filters = {{telephone, typed}};
    // The marks come from the criteria's filters alone, asked for per column and text.
    const MatchRanges marks = MatchRanges::of(criteria);
    QStringList found;
    for (const TextRange &range : marks.ranges(telephone, text))
        found << QStringLiteral("%1:%2").arg(range.start).arg(range.length);
    QCOMPARE(found.join(u','), expected);
    // A column with no filter gets no marks, even for the same text.
    QVERIFY(marks.ranges(fax, text).empty());
}

QTEST_GUILESS_MAIN(TestFilters)
#include "tst_filters.moc"
