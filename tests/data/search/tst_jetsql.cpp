// The Jet SQL the search statements are written in, as SQLite runs it:
// InStr, LCase and a LIKE that ignores letter case in every alphabet.

#include "data/store/JetFunctions.h"
#include "data/store/Sqlite.h"

#include <QTest>

#include <sqlite3.h>

namespace {

// The value of one SQL expression, or the error text when it fails.
QVariant evaluate(const SqliteDatabase &db, const QString &expression)
{
    // Prefixing SELECT turns the expression into a one-column, one-row query; the text goes to
    // SQLite as UTF-8, so non-ASCII literals reach it unchanged.
    SqliteStatement statement(db.handle(), (QStringLiteral("SELECT ") + expression).toUtf8());
    // A SELECT with no FROM gives exactly one row, so no row is unexpected; the marker text is a
    // valid value and fails any NULL or number check.
    if (!statement.step())
        return QStringLiteral("<no row>");
    // The column's storage type picks the QVariant: NULL becomes an invalid QVariant so callers
    // can test isValid(), integers stay numeric, and anything else is read as text.
    switch (sqlite3_column_type(statement.handle(), 0)) {
    case SQLITE_NULL:
        return QVariant();
    case SQLITE_INTEGER:
        return statement.int64(0);
    default:
        return statement.text(0);
    }
}

} // namespace

class TestJetSql final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void instr_data();
    void instr();
    void instrRejectsBadArguments();
    void lcase_data();
    void lcase();
    void like_data();
    void like();
    void likeWithPatternPerRow();

private:
    // Replaced in init() and emptied in cleanup(), so no table or registration carries over from
    // one test to the next.
    SqliteDatabase m_db;
};

void TestJetSql::init()
{
    m_db = SqliteDatabase::openInMemory();
    // Registration must follow the open and come before any statement, because these tests call
    // LCase and the four-argument InStr, which a plain connection lacks.
    registerJetFunctions(m_db.handle());
}

void TestJetSql::cleanup()
{
    m_db = SqliteDatabase();
}

void TestJetSql::instr_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QVariant>("expected");

    // Builds one data row from a name, UTF-8 expression text and expected value; an invalid
    // expected value stands for a NULL result.
    const auto row = [](const char *name, const char *expression, const QVariant &expected) {
        QTest::newRow(name) << QString::fromUtf8(expression) << expected;
    };
    const QVariant null;
    // Arguments are start, text, sought text and compare mode; start and result are both 1-based,
    // and 0 means not found.
    row("found at start", "InStr(1, 'abc', 'a', 0)", 1);
    row("found inside", "InStr(1, 'abcabc', 'ca', 0)", 3);
    row("first occurrence", "InStr(1, 'abcabc', 'bc', 0)", 2);
    row("not found", "InStr(1, 'abc', 'd', 0)", 0);
    row("binary compare minds case", "InStr(1, 'ABC', 'b', 0)", 0);
    row("text compare ignores case", "InStr(1, 'ABC', 'b', 1)", 2);
    // The start skips the hit at 1, but the result still counts from the start of the text: the
    // next 'a' is at 4.
    row("start skips earlier hits", "InStr(3, 'abcabc', 'a', 0)", 4);
    row("start at last char", "InStr(6, 'abcabc', 'c', 0)", 6);
    // Start 7 is one past the six-character text: the result is 0, not an error.
    row("start past the end", "InStr(7, 'abcabc', 'c', 0)", 0);
    row("two arguments", "InStr('abc', 'c')", 3);
    row("three arguments", "InStr(2, 'abca', 'a')", 4);
    row("empty haystack", "InStr(1, '', 'a', 0)", 0);
    // An empty sought text is found at the start position itself.
    row("empty needle", "InStr(2, 'abc', '', 0)", 2);
    // Positions count characters, not UTF-8 bytes: 电子 begins at character 3 although it begins at
    // byte 6.
    row("CJK position in characters", "InStr(1, '深圳电子有限公司', '电子', 0)", 3);
    row("CJK with start", "InStr(4, '电子电子', '电子', 0)", 0);
    row("CJK with start 3", "InStr(3, '电子电子', '电子', 0)", 3);
    row("CJK after ASCII", "InStr(2, 'a电b电', '电', 0)", 2);
    row("CJK start beyond first hit", "InStr(3, 'a电b电', '电', 0)", 4);
    // Each supplementary-plane character counts once, so x is at 3 rather than at 5, as UTF-16
    // units would give.
    row("supplementary plane", "InStr(1, '𠀀𠀁x', 'x', 0)", 3);
    // Any NULL argument makes the whole result NULL rather than 0.
    row("NULL haystack", "InStr(1, NULL, 'a', 0)", null);
    row("NULL needle", "InStr(1, 'abc', NULL, 0)", null);
    row("NULL start", "InStr(NULL, 'abc', 'a', 0)", null);
    row("NULL compare", "InStr(1, 'abc', 'a', NULL)", null);
    row("as the search writes it", "InStr(1,LCase('Software Development'),LCase('SOFTWARE'),0)<>0",
        1);
    // NULL passes through LCase, InStr and <>, so the whole condition is NULL and a WHERE treats
    // it as not matching.
    row("search on NULL scope", "InStr(1,LCase(NULL),LCase('x'),0)<>0", null);
}

void TestJetSql::instr()
{
    QFETCH(QString, expression);
    QFETCH(QVariant, expected);
    const QVariant actual = evaluate(m_db, expression);
    // Validity is compared first so that NULL and 0 stay distinct; values come back as qint64,
    // hence toLongLong.
    QCOMPARE(actual.isValid(), expected.isValid());
    if (expected.isValid())
        QCOMPARE(actual.toLongLong(), expected.toLongLong());
}

// A failure from evaluate surfaces as a std::exception; a start below 1 and an unaccepted compare
// mode must each throw.
void TestJetSql::instrRejectsBadArguments()
{
    // Jet raises "invalid procedure call" for these rather than guessing.
    for (const char *expression :
         {"InStr(0, 'abc', 'a', 0)", "InStr(-1, 'abc', 'a', 0)", "InStr(1, 'abc', 'a', 7)"}) {
        bool failed = false;
        try {
            evaluate(m_db, QString::fromUtf8(expression));
        } catch (const std::exception &) {
            failed = true;
        }
        QVERIFY2(failed, expression);
    }
}

void TestJetSql::lcase_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    QTest::newRow("ASCII") << "SoftWare 123"
                           << "software 123";
    QTest::newRow("CJK untouched") << "电子产品　销售"
                                   << "电子产品　销售";
    QTest::newRow("Greek") << "ΕΛΛΗΝΙΚΆ"
                           << "ελληνικά";
    QTest::newRow("Cyrillic") << "ПРИВЕТ"
                              << "привет";
    QTest::newRow("fullwidth Latin") << "ＡＢＣ"
                                     << "ａｂｃ";
    QTest::newRow("diacritics") << "ÉCOLE Ÿ"
                                << "école ÿ";
    QTest::newRow("mixed with CJK") << "电子ÉCOLE"
                                    << "电子école";
    // Deseret lies outside the BMP, so lowering has to work on whole code points, not on UTF-16
    // halves or bytes.
    QTest::newRow("Deseret (outside the BMP)") << "𐐀"
                                               << "𐐨";
    QTest::newRow("empty") << ""
                           << "";
}

void TestJetSql::lcase()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    // The input is bound as a parameter, so it needs no SQL quoting.
    SqliteStatement statement(m_db.handle(), "SELECT LCase(?1)");
    statement.bind(1, input.toUtf8());
    QVERIFY(statement.step());
    QCOMPARE(statement.text(0), expected);
    // LCase(NULL) must stay NULL rather than become empty text.
    QVERIFY(!evaluate(m_db, QStringLiteral("LCase(NULL)")).isValid());
}

void TestJetSql::like_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("matches");

    const auto row = [](const char *text, const char *pattern, bool matches) {
        QTest::addRow("'%s' like '%s'", text, pattern)
            << QString::fromUtf8(text) << QString::fromUtf8(pattern) << matches;
    };
    // Letter case, in every alphabet.
    row("Software", "%SOFTWARE%", true);
    row("ΣΙΓΜΑ", "σιγμα", true);
    row("σιγμα", "ΣΙΓΜΑ", true);
    row("ПРИВЕТ мир", "привет%", true);
    row("Ａｃｍｅ", "ＡＣＭＥ", true);
    row("ａ", "Ａ", true);
    row("Café", "CAFÉ", true);
    row("École", "é%", true);
    // Case is ignored but accents are not: É and E differ.
    row("ÉCOLE", "E%", false); // É is not E
    // Wildcards.
    row("广东省", "广%", true);
    row("广西壮族自治区", "广%", true);
    row("江苏广陵", "广%", false);
    row("江苏广陵", "%广%", true);
    row("深圳电子有限公司", "%电子%", true);
    row("电子", "%电子%", true);
    row("电", "%电子%", false);
    row("abc", "a_c", true);
    row("ac", "a_c", false);
    row("abbc", "a_c", false);
    // _ matches exactly one character, including a supplementary one such as 𠀀 or 😀, so a__c fails
    // on a😀c.
    row("a电c", "a_c", true);
    row("a𠀀c", "a_c", true);
    row("a😀c", "a_c", true);
    row("a😀c", "a__c", false);
    row("电子", "__", true);
    row("电子", "___", false);
    row("C1301", "C13%", true);
    row("XC13", "C13%", false);
    row("abcabd", "%ab_", true);
    row("aXbXc", "%a%b%c%", true);
    row("abc", "%c%b%", false);
    // An empty text matches % and the empty pattern; an empty pattern matches only empty text.
    row("", "%", true);
    row("", "", true);
    row("a", "", false);
    // Only % and _ are special; the rest is matched as written.
    row("[abc]", "[abc]", true);
    row("a", "[abc]", false);
    // A backslash is no escape character and matches itself.
    row("a\\b", "a\\b", true);
    row("50%", "50%", true);
}

void TestJetSql::like()
{
    QFETCH(QString, text);
    QFETCH(QString, pattern);
    QFETCH(bool, matches);

    // One statement checks three things: the match itself, and that a NULL text or a NULL pattern
    // each give NULL.
    SqliteStatement statement(m_db.handle(), "SELECT ?1 LIKE ?2, NULL LIKE ?2, ?1 LIKE NULL");
    statement.bind(1, text.toUtf8());
    statement.bind(2, pattern.toUtf8());
    QVERIFY(statement.step());
    QCOMPARE(statement.int64(0) != 0, matches);
    QVERIFY(statement.isNull(1));
    QVERIFY(statement.isNull(2));
    // JetText::like takes the pattern first, then the text; it must give the same answer as the
    // SQL operator.
    QCOMPARE(JetText::like(pattern.toUtf8(), text.toUtf8()), matches);
}

void TestJetSql::likeWithPatternPerRow()
{
    // A pattern that changes from row to row must not be served from the
    // previous row's compiled pattern.
    m_db.exec("CREATE TABLE t(text, pattern);"
              "INSERT INTO t VALUES ('广东省', '广%'), ('广东省', '东%'), ('ABC', 'a_c'),"
              " ('ABC', 'b%'), (NULL, '%'), ('x', NULL)");
    SqliteStatement statement(m_db.handle(), "SELECT text LIKE pattern FROM t ORDER BY rowid");
    QList<QVariant> results;
    while (statement.step())
        results << (statement.isNull(0) ? QVariant() : QVariant(statement.int64(0)));
    // '广东省' matches '广%' (1) but not '东%' (0); 'ABC' matches 'a_c' regardless of case (1) but not
    // 'b%' (0); a NULL text or a NULL pattern gives NULL.
    QCOMPARE(results, (QList<QVariant>{1, 0, 1, 0, QVariant(), QVariant()}));
}

// Runs the tests without a GUI application; the moc include is needed because the Q_OBJECT class
// is declared in this .cpp.
QTEST_GUILESS_MAIN(TestJetSql)
#include "tst_jetsql.moc"
