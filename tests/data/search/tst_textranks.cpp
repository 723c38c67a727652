// The ranks of texts made from the characters' collation weights are
// QCollator's order exactly: on texts whose order other rules would change
// (pairs the collator reads as one word, case, accents, full-width forms,
// marks that combine, characters outside the BMP, bytes that are not
// UTF-8), on random texts of such characters, and through a column of a
// store.

#include "TestStores.h"
#include "data/search/ColumnRanks.h"
#include "data/search/TextRanks.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/Sqlite.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <numeric>
#include <string>

namespace {

// The ranks QCollator itself gives the texts (UTF-8 read as QString reads
// it): sorted by its comparison, equal neighbours sharing a rank.
std::vector<quint32> collatorRanks(const std::vector<std::string> &texts)
{
    const QCollator collator = TextRanks::collator();
    QStringList strings;
    for (const std::string &text : texts)
        strings << QString::fromUtf8(text);
    std::vector<size_t> order(texts.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return collator.compare(strings[qsizetype(a)], strings[qsizetype(b)]) < 0;
    });
    std::vector<quint32> ranks(texts.size());
    quint32 rank = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        if (i > 0 &&
            collator.compare(strings[qsizetype(order[i - 1])], strings[qsizetype(order[i])]) != 0)
            ++rank;
        ranks[order[i]] = rank;
    }
    return ranks;
}

std::vector<quint32> ranksBy(const std::vector<std::string> &texts, TextRanks::Method method,
                             int threads)
{
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    const std::optional<TextRanks::Ranked> ranked = TextRanks::rank(views, {}, threads, method);
    return ranked ? ranked->ranks : std::vector<quint32>();
}

// Distinct texts, as rank() takes them.
std::vector<std::string> distinct(std::vector<std::string> texts)
{
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    std::erase(texts, std::string());
    return texts;
}

// Characters whose order tends to go wrong, in UTF-8.
const char *const hardCharacters[] = {
    "重",
    "庆",
    "长",
    "沙",
    "沈",
    "阳",
    "藏",
    "文",
    "虫",
    "崇",
    "审",
    "行",
    "银",
    "阿",
    "啊",
    "〇",
    "龘",
    "乾",
    "単",
    "兀",
    "\xEF\xA5\xA7" /* U+F967, a compatibility 不 */,
    "不",
    "𠀀",
    "𪚥",
    "a",
    "A",
    "b",
    "B",
    "l",
    "L",
    "e",
    "é",
    "e\xCC\x81" /* e + U+0301 */,
    "ā",
    "ü",
    "ǚ",
    "Ａ",
    "ａ",
    "０",
    "１",
    "0",
    "1",
    "9",
    "-",
    "－",
    "(",
    "（",
    ")",
    "）",
    " ",
    "　",
    "·",
    "・",
    "、",
    "，",
    ".",
    "。",
    "ー",
    "ア",
    "カ",
    "가",
    "ᄀ",
    "\xE1\x85\xA1",
    "α",
    "Я",
    "\t",
    "\xEF\xB7\x90" /* U+FDD0 */,
    "\xCC\x88" /* U+0308 */,
    "㈱",
    "ﬁ",
    "½",
    "℃",
    "\xE2\x80\x8B" /* zero width space */,
    "\xFF" /* not UTF-8 */,
    "\xE4\xB8" /* cut short */,
};

} // namespace

class TestTextRanks final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void hardCases_data();
    void hardCases();
    void randomTexts_data();
    void randomTexts();
    void column_data();
    void column();
    void cancelled();
};

// The weights falling back to sort keys says so: a fault of the weights,
// which the order alone would not show.
void TestTextRanks::init()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
}

void TestTextRanks::hardCases_data()
{
    QTest::addColumn<QStringList>("texts");
    const auto row = [](const char *name, std::initializer_list<const char *> texts) {
        QStringList list;
        for (const char *text : texts)
            list << QString::fromLatin1(QByteArray(text).toBase64());
        QTest::newRow(name) << list;
    };
    // Each group is ranked alone, so that its few texts decide the order.
    row("polyphones and words read as one",
        {"重庆", "重", "重要", "重庆市", "崇", "虫",     "庆",   "长沙", "长",   "长大", "沈阳",
         "沈",   "审", "藏文", "藏",     "葬", "重重庆", "庆重", "银行", "行业", "行"});
    row("rare and outside the BMP", {"龘", "𠀀", "𠀀公司", "𪚥", "〇", "乾", "単", "兀",
                                     "\xEF\xA5\xA7", "不", "\xF0\x9F\x98\x80"});
    row("Latin case and accents",
        {"Apple", "apple", "APPLE", "Äpfel", "apfel", "é", "e\xCC\x81", "e",  "E", "É",  "ā",
         "á",     "ǎ",     "à",     "a",     "ü",     "ǚ", "L·",        "l·", "L", "LL", "Lx"});
    row("full-width forms",
        {"ＡＢＣ", "ABC", "abc", "ａｂｃ", "１２３", "123", "（有限）", "(有限)"});
    row("digits", {"9", "010", "10", "0100", "100", "01", "1", "200000", "022-55072051",
                   "022-5507205", "0451-79364660"});
    row("symbols and spaces", {"-", "－", "(",  "（", " ", "　", "a b", "ab", "a-b", "a\tb",
                               "·", "・", "、", "。", ".", "℃",  "½",   "㈱", "ﬁ",   "fi"});
    row("marks, kana and hangul",
        {"\xCC\x88", "a\xCC\x88", "ä", "アー", "カー", "ア", "ーア", "가", "ᄀ\xE1\x85\xA1",
         "\xEF\xB7\x90"
         "A",
         "A", "α", "Я"});
    row("not UTF-8", {"\xFF", "\xFE", "\xE4\xB8", "\xE4\xB8\xAD", "中", "a\xFF", "a"});
    row("ignorable characters",
        {"a\xE2\x80\x8B"
         "b",
         "ab", "\xE2\x80\x8B", "a\x01", "a", std::string("a\0b", 3).c_str()});
}

void TestTextRanks::hardCases()
{
    QFETCH(QStringList, texts);
    std::vector<std::string> bytes;
    for (const QString &text : texts)
        bytes.push_back(QByteArray::fromBase64(text.toLatin1()).toStdString());
    bytes = distinct(bytes);
    QVERIFY(TextRanks::weightsUsable());
    const std::vector<quint32> expected = collatorRanks(bytes);
    QCOMPARE(ranksBy(bytes, TextRanks::Method::Weights, 1), expected);
    QCOMPARE(ranksBy(bytes, TextRanks::Method::SortKeys, 1), expected);
}

void TestTextRanks::randomTexts_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("threads");
    // Short texts of few characters tie often, long ones share prefixes.
    QTest::newRow("few, one thread") << 1u << 300 << 1;
    QTest::newRow("few, two threads") << 2u << 300 << 2;
    QTest::newRow("many, one thread") << 3u << 20000 << 1;
    QTest::newRow("many, two threads") << 4u << 20000 << 2;
}

void TestTextRanks::randomTexts()
{
    QFETCH(quint32, seed);
    QFETCH(int, count);
    QFETCH(int, threads);
    QRandomGenerator random(seed);
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
        std::string text;
        const int length = 1 + int(random.bounded(i % 3 == 0 ? 12 : 4));
        for (int c = 0; c < length; ++c)
            text += hardCharacters[random.bounded(int(std::size(hardCharacters)))];
        texts.push_back(text);
    }
    texts = distinct(texts);
    QCOMPARE(ranksBy(texts, TextRanks::Method::Weights, threads), collatorRanks(texts));
}

void TestTextRanks::column_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<bool>("keepValues");
    QTest::newRow("ranks only") << 5u << false;
    QTest::newRow("values kept") << 6u << true;
}

// Through a store's column: NULL and empty last, every other row where
// QCollator puts its value.
void TestTextRanks::column()
{
    QFETCH(quint32, seed);
    QFETCH(bool, keepValues);
    QRandomGenerator random(seed);
    QTemporaryDir dir;
    QList<CompanyRow> companies;
    std::vector<std::string> names;
    for (int i = 0; i < 2000; ++i) {
        std::string name;
        const int length = int(random.bounded(6));
        for (int c = 0; c < length; ++c)
            name += hardCharacters[random.bounded(int(std::size(hardCharacters)) - 2)];
        const bool null = i % 97 == 0;
        names.push_back(null ? std::string() : name);
        companies << CompanyRow{
            {EnterpriseTable::enterpriseCode, QString::number(i)},
            {EnterpriseTable::companyName, null ? QString() : QString::fromUtf8(name)}};
    }
    const QString path = createCompanyStore(dir.filePath(QStringLiteral("random.db")), companies);
    ColumnRanks::setLimits(keepValues ? 0 : 1, 100);
    const auto defaults = qScopeGuard([] { ColumnRanks::setLimits(0, 0); });
    const SqliteDatabase db = SqliteDatabase::openReadOnly(path);
    const auto ranks =
        ColumnRanks::compute(db, EnterpriseTable::name, EnterpriseTable::companyName, {}, 2);
    QVERIFY(ranks);
    const std::vector<std::string> values = distinct(names);
    const std::vector<quint32> expected = collatorRanks(values);
    const quint32 blank =
        expected.empty() ? 0 : *std::max_element(expected.begin(), expected.end()) + 1;
    QCOMPARE(ranks->blankRank(), blank);
    for (size_t row = 0; row < names.size(); ++row) {
        const auto at = std::lower_bound(values.begin(), values.end(), names[row]);
        const quint32 want = names[row].empty() ? blank : expected[size_t(at - values.begin())];
        QCOMPARE(ranks->rank(qint64(row) + 1), want);
    }
}

// A progress that says stop gives nothing, at whatever step it says so.
void TestTextRanks::cancelled()
{
    std::vector<std::string> texts;
    for (int i = 0; i < 5000; ++i)
        texts.push_back(std::to_string(i * 7919 % 5000) + "公司");
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    for (const TextRanks::Method method :
         {TextRanks::Method::Weights, TextRanks::Method::SortKeys}) {
        qint64 steps = 0;
        const auto counting = [&](qint64, qint64) { return ++steps, true; };
        QVERIFY(TextRanks::rank(views, counting, 1, method));
        for (qint64 stopAt = 1; stopAt <= steps; ++stopAt) {
            qint64 told = 0;
            const auto stopping = [&](qint64, qint64) { return ++told < stopAt; };
            QVERIFY(!TextRanks::rank(views, stopping, 1, method));
        }
    }
}

QTEST_GUILESS_MAIN(TestTextRanks)
#include "tst_textranks.moc"
