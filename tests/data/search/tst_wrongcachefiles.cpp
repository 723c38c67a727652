// Cache files whose every checksum holds but whose layout says what this
// program would never write for the store (as an older or faulty writer
// could leave them): an index or ranks file of that kind is not used, it is
// made again, and the search and the order are SQLite's and QCollator's.

#include "CacheFileParts.h"
#include "TestFiles.h"
#include "TestSessions.h"
#include "TestStores.h"

#include "data/jet/Connection.h"
#include "data/search/ColumnRankCache.h"
#include "data/search/ColumnRanks.h"
#include "data/search/Query.h"
#include "data/search/ResultCounts.h"
#include "data/search/Search.h"
#include "data/search/SearchIndex.h"
#include "data/search/SearchSession.h"
#include "data/store/DatabaseLocation.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/JetFunctions.h"
#include "data/store/Sqlite.h"
#include "data/store/StoreCache.h"

#include <QCollator>
#include <QDir>
#include <QLocale>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <map>
#include <string>

namespace {

// --- The index ---

// The criteria's places in searchCriteriaTable().
constexpr size_t scopeColumn = 1;
// Used by the edits below to find a column's entry in the index head, and from it the column's
// parts in the file.
constexpr size_t companyColumn = 2;
constexpr size_t provinceColumn = 4;

// Reads the column's firstPart field from its head entry: the position in file.parts where the
// column's parts begin. The edits reach a column's other parts from there. For a column of codes,
// offsets are at +0, value text at +1 and codes at +2.
size_t firstPartOf(const CacheFileParts &file, size_t column)
{
    return file.field<quint32>(IndexFields::entry(column, IndexFields::firstPart));
}

// The business scope of row i of the index's store: Latin in either case,
// NULL and empty text.
QString indexScope(int i)
{
    // The order of the tests matters: row 21 meets both i % 7 == 0 and i % 4 == 1, and is NULL
    // because the NULL test comes first. So rows 0, 7, 14 and 21 are NULL. Rows 1, 5, 9, 13 and 17
    // are 电子产品, rows 2, 12 and 22 are empty, and only rows 3 and 10 hold "soft" in some case.
    return i == 3       ? QStringLiteral("Software 开发")
           : i == 10    ? QStringLiteral("电子 SOFTWARE")
           : i % 7 == 0 ? QString()
           : i % 4 == 1 ? QStringLiteral("电子产品")
           : i % 5 == 2 ? QStringLiteral("")
                        : QStringLiteral("贸易");
}
// scopeAsCodes walks this many rows to rebuild the scope's codes. A NULL bit set past it (bit 40)
// falls outside the rows.
constexpr int indexStoreRows = 24;

// A store of a few rows, so that the business scope is kept as text and
// every other column as codes, NULL and empty text among them.
QString makeIndexStore(const QString &path)
{
    // Each column cycles through its own list, so NULL and empty text fall on different rows. For
    // example, the trade code is NULL at i % 5 == 3 and empty at i % 5 == 4, and the province is
    // NULL at i % 4 == 3.
    QList<CompanyRow> companies;
    const QString codes[] = {QStringLiteral("C3971"), QStringLiteral("C39"), QStringLiteral("F52"),
                             QString(), QStringLiteral("")};
    const QString trades[] = {QStringLiteral("电子"), QStringLiteral("制造"),
                              QStringLiteral("贸易")};
    const QString provinces[] = {QStringLiteral("广东省"), QStringLiteral("江苏省"),
                                 QStringLiteral("广西壮族自治区"), QString()};
    for (int i = 0; i < indexStoreRows; ++i) {
        companies << CompanyRow{
            {EnterpriseTable::enterpriseCode, QStringLiteral("W%1").arg(i)},
            {EnterpriseTable::tradeCode, codes[i % 5]},
            {EnterpriseTable::businessScope, indexScope(i)},
            {EnterpriseTable::companyName, i == 5       ? QString()
                                           : i % 6 == 0 ? QStringLiteral("Apple %1 公司").arg(i)
                                                        : QStringLiteral("电子公司%1").arg(i)},
            {EnterpriseTable::trade, trades[i % 3]},
            {EnterpriseTable::province, provinces[i % 4]},
            {EnterpriseTable::address,
             i == 8 ? QStringLiteral("") : QStringLiteral("路%1号").arg(i)}};
    }
    // The path createCompanyStore returns is what the tests open and key the cache by.
    return createCompanyStore(path, companies);
}

// Searches on every column, alone and together; on the scope, "soft" is in
// two rows whatever their case.
QList<SearchCriteria> indexCriteria()
{
    // Each call to add gives one SearchCriteria. Only the members it names are set, through
    // pointers to members; every other member keeps its default.
    QList<SearchCriteria> all;
    const auto add =
        [&all](std::initializer_list<std::pair<QString SearchCriteria::*, QString>> values) {
            SearchCriteria criteria;
            for (const auto &[member, text] : values)
                criteria.*member = text;
            all << criteria;
        };
    add({{&SearchCriteria::businessScope, QStringLiteral("soft")}});
    add({{&SearchCriteria::businessScope, QStringLiteral("电子")}});
    add({{&SearchCriteria::companyName, QStringLiteral("apple")}});
    add({{&SearchCriteria::province, QStringLiteral("广")}});
    add({{&SearchCriteria::tradeCode, QStringLiteral("C39")}});
    add({{&SearchCriteria::trade, QStringLiteral("制造")},
         {&SearchCriteria::province, QStringLiteral("江")}});
    // Few rows left by the address: the scope is then matched row by row.
    add({{&SearchCriteria::address, QStringLiteral("路1号")},
         {&SearchCriteria::businessScope, QStringLiteral("电子")}});
    // "路" is in every address but row 8's empty one, and "公司" is in every name but row 5's NULL
    // one, so both conditions leave most rows.
    add({{&SearchCriteria::address, QStringLiteral("路")},
         {&SearchCriteria::companyName, QStringLiteral("公司")}});
    return all;
}

// A change to a file taken apart.
using Edit = std::function<void(CacheFileParts &file)>;

// The scope's one block of text made a column of codes, with these flags:
// its values lowered as LCase lowers them when the flags say so, or as
// they are: every column kept as codes.
void scopeAsCodes(CacheFileParts &file, quint32 flags)
{
    // The scope must be kept as one text block. A failed QCOMPARE only returns from this function,
    // so the caller checks QTest::currentTestFailed afterwards.
    const size_t first = firstPartOf(file, scopeColumn);
    QCOMPARE(file.field<quint32>(IndexFields::entry(scopeColumn, IndexFields::blocks)), 1u);
    // Builds a dictionary in first-seen order. Code 0 is NULL and codes 1 up to the count of
    // values name the values. Trace: row 0 is NULL, so 0. Row 1 is 电子产品, so code 1 and offsets {0,
    // 12} (four three-byte characters). Row 2 is empty text, so code 2, with offset 12 repeated.
    // Row 3 gets code 3.
    std::vector<std::string> values;
    std::vector<quint32> offsets{0};
    QByteArray bytes;
    std::vector<quint16> codes;
    for (int row = 0; row < indexStoreRows; ++row) {
        if (indexScope(row).isNull()) {
            codes.push_back(0);
            continue;
        }
        std::string value = indexScope(row).toStdString();
        // With the lowered flag, value is rewritten by JetText::lowerCase, so "Software 开发" and
        // "电子 SOFTWARE" are stored lowered. Without the flag they keep their case.
        if (flags & IndexFields::loweredFlag)
            JetText::lowerCase(indexScope(row).toStdString(), value);
        auto at = std::find(values.begin(), values.end(), value);
        if (at == values.end()) {
            values.push_back(value);
            bytes += QByteArray::fromStdString(value);
            offsets.push_back(quint32(bytes.size()));
            at = values.end() - 1;
        }
        codes.push_back(quint16(at - values.begin() + 1));
    }
    // Replaces the block's textBlockParts parts with codeParts empty parts at the same place.
    // These are then filled as offsets, value bytes and codes.
    file.parts.erase(file.parts.begin() + qsizetype(first),
                     file.parts.begin() + qsizetype(first + IndexFields::textBlockParts));
    file.parts.insert(file.parts.begin() + qsizetype(first), IndexFields::codeParts, QByteArray());
    file.setArray(first, offsets);
    file.parts[first + 1] = bytes;
    file.setArray(first + 2, codes);
    file.setField<quint32>(IndexFields::entry(scopeColumn, IndexFields::flags), flags);
    file.setField<quint32>(IndexFields::entry(scopeColumn, IndexFields::distinct),
                           quint32(values.size()));
    // Zero blocks, as this column is now kept as codes.
    file.setField<quint32>(IndexFields::entry(scopeColumn, IndexFields::blocks), 0);
    // Every later column's parts moved by the difference in part counts. Without this, their head
    // entries would point at the wrong parts and the checks would reject the file for that reason
    // instead.
    for (size_t c = scopeColumn + 1; c < searchCriteriaTable().size(); ++c)
        file.setField<quint32>(
            IndexFields::entry(c, IndexFields::firstPart),
            quint32(firstPartOf(file, c) - (IndexFields::textBlockParts - IndexFields::codeParts)));
}

// XOR toggles the flag, so the same edit sets a flag that is clear and clears one that is set.
void flipFlag(CacheFileParts &file, size_t column, quint32 flag)
{
    const qsizetype at = IndexFields::entry(column, IndexFields::flags);
    file.setField<quint32>(at, file.field<quint32>(at) ^ flag);
}

// The row count is a 64-bit field and every other field is 32-bit. The sum is taken signed so that
// a delta of -1 works.
void addToField(CacheFileParts &file, qsizetype at, qint64 delta)
{
    if (at == IndexFields::rows)
        file.setField<quint64>(at, quint64(qint64(file.field<quint64>(at)) + delta));
    else
        file.setField<quint32>(at, quint32(qint64(file.field<quint32>(at)) + delta));
}

// --- The ranks ---

// Names and postcodes with ties, NULL, empty text, digits, Latin of either
// case and a character outside the BMP; row ids with gaps, so that they are
// kept in the file.
const char *const rankNames[] = {"北京电子", "安徽机械", nullptr,  "重庆",  "",    "北京电子",
                                 "Apple",    "阿里",     "𠀀公司", "apple", "123", nullptr};
// Parallel to rankNames and of the same length. collatorOrder and the tests size both arrays by
// rankNames. "9" (rows 0 and 5) and "100" (rows 7 and 11) are ties, and "010", "0100" and "01"
// keep their leading zeros as text.
const char *const rankPostcodes[] = {"9",  "010", nullptr, "", "0100",  "9",
                                     "10", "100", "01",    "", nullptr, "100"};

// The row ids are 3, 7, 11 … 47, each 3 + 4n, and wrongRanksFiles rebuilds that same list to ask
// for the order.
QString makeRanksStore(const QString &path)
{
    QList<CompanyRow> companies;
    for (int n = 0; n < int(std::size(rankNames)); ++n)
        companies << CompanyRow{{QStringLiteral("rowid"), 3 + 4 * n},
                                {EnterpriseTable::enterpriseCode, QString::number(n)},
                                {EnterpriseTable::companyName, QString::fromUtf8(rankNames[n])},
                                {EnterpriseTable::postcode, QString::fromUtf8(rankPostcodes[n])}};
    return createCompanyStore(path, companies);
}

// The rows' order by the column as QCollator gives it for Chinese: equal
// values in the table's order, NULL and empty text last either way.
QList<int> collatorOrder(const QString &column, Qt::SortOrder direction)
{
    // Row n's text is texts[n]. A null pointer gives a null QString, which counts as empty below.
    const char *const *texts = column == EnterpriseTable::companyName ? rankNames : rankPostcodes;
    const int rows = int(std::size(rankNames));
    const QCollator collator(QLocale(QLocale::Chinese, QLocale::China));
    QList<int> order;
    for (int n = 0; n < rows; ++n)
        order << n;
    // stable_sort keeps rows that compare equal in table order, so row 0 comes before row 5 for
    // "北京电子".
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const QString x = QString::fromUtf8(texts[a]);
        const QString y = QString::fromUtf8(texts[b]);
        // A blank sorts after any non-blank whatever the direction. Two blanks are equal, so they
        // also stay in table order.
        if (x.isEmpty() || y.isEmpty())
            return !x.isEmpty() && y.isEmpty();
        // Descending swaps the arguments rather than reversing the list, so ties stay in table
        // order both ways.
        return direction == Qt::AscendingOrder ? collator.compare(x, y) < 0
                                               : collator.compare(y, x) < 0;
    });
    return order;
}

// Each value's rows, as SQLite counts them, NULL and empty text as one blank.
std::map<QString, qint64> groupCounts(const QString &path, const QString &column)
{
    // Grouping on ifnull(column, '') puts NULL and empty text into one group. That group's key is
    // blankLabel, to match ResultCounts' label.
    std::map<QString, qint64> counts;
    SqliteDatabase db = SqliteDatabase::openReadOnly(path);
    SqliteStatement groups(db.handle(), QStringLiteral("SELECT ifnull(%1, ''), count(*) FROM 外商 "
                                                       "GROUP BY ifnull(%1, '')")
                                            .arg(column)
                                            .toUtf8());
    while (groups.step()) {
        const QString value = groups.text(0);
        counts[value.isEmpty() ? ResultCounts::blankLabel : value] = groups.int64(1);
    }
    return counts;
}

} // namespace

// Lets Edit be a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(Edit)

class TestWrongCacheFiles final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls initTestCase once, then init before each data row of each test function.
    void initTestCase();
    void init();
    void wrongIndexFiles_data();
    void wrongIndexFiles();
    void wrongRanksFiles_data();
    void wrongRanksFiles();

private:
    // Holds the cache for the whole run.
    QTemporaryDir m_cache;
    // A fresh folder for each row's store, made by init.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestWrongCacheFiles::initTestCase()
{
    QVERIFY(m_cache.isValid());
    // Set before any test asks for a cache path.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_cache.path()));
}

void TestWrongCacheFiles::init()
{
    // Each row starts with no cached files, so the file it edits is the one its own store just
    // made.
    QDir(StoreCache::folder()).removeRecursively();
    m_dir = std::make_unique<QTemporaryDir>();
}

void TestWrongCacheFiles::wrongIndexFiles_data()
{
    QTest::addColumn<Edit>("edit");

    QTest::newRow("every column as codes, the scope lowered") << Edit([](CacheFileParts &file) {
        scopeAsCodes(file, IndexFields::loweredFlag | IndexFields::dictionaryFlag);
    });
    QTest::newRow("every column as codes, the scope as it is")
        << Edit([](CacheFileParts &file) { scopeAsCodes(file, IndexFields::dictionaryFlag); });
    QTest::newRow("lowered flag on a column LIKE matches") << Edit(
        [](CacheFileParts &file) { flipFlag(file, companyColumn, IndexFields::loweredFlag); });
    QTest::newRow("lowered flag off the business scope") << Edit(
        [](CacheFileParts &file) { flipFlag(file, scopeColumn, IndexFields::loweredFlag); });
    QTest::newRow("a code past the values") << Edit([](CacheFileParts &file) {
        // The codes part of the province column. Row 1 (江苏省) gets the count of values plus one,
        // past every code the dictionary gives.
        const size_t codes = firstPartOf(file, provinceColumn) + 2;
        std::vector<quint16> array = file.array<quint16>(codes);
        array[1] = quint16(
            file.field<quint32>(IndexFields::entry(provinceColumn, IndexFields::distinct)) + 1);
        file.setArray(codes, array);
    });
    // At least three values (广东省, 江苏省, 广西壮族自治区) give four offsets. Swapping the middle two, e.g.
    // {0, a, b, c} to {0, b, a, c}, makes them descend.
    QTest::newRow("value offsets descending") << Edit([](CacheFileParts &file) {
        const size_t offsets = firstPartOf(file, provinceColumn);
        std::vector<quint32> array = file.array<quint32>(offsets);
        QVERIFY(array.size() >= 4);
        std::swap(array[1], array[2]);
        file.setArray(offsets, array);
    });
    // The row count no longer agrees with the row ids, which are left as they are.
    QTest::newRow("a row count off by one")
        << Edit([](CacheFileParts &file) { addToField(file, IndexFields::rows, 1); });
    // Part 0 loses one qint64 row id, so the count and the ids agree. The file then covers one row
    // fewer than the store.
    QTest::newRow("a row count off by one, the row ids cut to agree")
        << Edit([](CacheFileParts &file) {
               addToField(file, IndexFields::rows, -1);
               file.parts[0].chop(sizeof(qint64));
           });
    QTest::newRow("a block count off") << Edit([](CacheFileParts &file) {
        addToField(file, IndexFields::entry(scopeColumn, IndexFields::blocks), 1);
    });
    QTest::newRow("value texts swapped between two columns") << Edit([](CacheFileParts &file) {
        const size_t company = firstPartOf(file, companyColumn) + 1;
        const size_t province = firstPartOf(file, provinceColumn) + 1;
        // Texts of different lengths ensure the swap changes bytes, and that each text no longer
        // fits its column's offsets.
        QVERIFY(file.parts[company].size() != file.parts[province].size());
        std::swap(file.parts[company], file.parts[province]);
    });
    // The offsets arrays and the counts of values move together, so each column's count fits the
    // offsets it now holds but not its own text.
    QTest::newRow("value offsets swapped between two columns") << Edit([](CacheFileParts &file) {
        const size_t company = firstPartOf(file, companyColumn);
        const size_t province = firstPartOf(file, provinceColumn);
        std::swap(file.parts[company], file.parts[province]);
        const qsizetype a = IndexFields::entry(companyColumn, IndexFields::distinct);
        const qsizetype b = IndexFields::entry(provinceColumn, IndexFields::distinct);
        const quint32 distinct = file.field<quint32>(a);
        file.setField<quint32>(a, file.field<quint32>(b));
        file.setField<quint32>(b, distinct);
    });
    // Row 1's scope is 电子产品.
    QTest::newRow("a NULL row with text") << Edit([](CacheFileParts &file) {
        const size_t nulls = firstPartOf(file, scopeColumn) + 2;
        std::vector<quint64> bits = file.array<quint64>(nulls);
        // Bit 1 is row 1, which is not NULL.
        bits[0] |= 2;
        file.setArray(nulls, bits);
    });
    QTest::newRow("a NULL bit past the rows") << Edit([](CacheFileParts &file) {
        const size_t nulls = firstPartOf(file, scopeColumn) + 2;
        std::vector<quint64> bits = file.array<quint64>(nulls);
        // With 24 rows, bit 40 lies beyond the last row.
        bits[0] |= quint64(1) << 40;
        file.setArray(nulls, bits);
    });
    // As many rows in a block of half the size: the text's bitmaps halved.
    QTest::newRow("rows per block not the build's") << Edit([](CacheFileParts &file) {
        // Halving the rows per block, and truncating by half the two bitmaps at first + 2 and
        // first + 4, keeps the parts' sizes consistent with the halved value.
        file.setField<quint32>(IndexFields::blockRows,
                               file.field<quint32>(IndexFields::blockRows) / 2);
        const size_t first = firstPartOf(file, scopeColumn);
        for (const size_t bits : {first + 2, first + 4})
            file.parts[bits].truncate(file.parts[bits].size() / 2);
    });
    QTest::newRow("no parts at all") << Edit([](CacheFileParts &file) { file.parts.clear(); });
    // The text and offsets gain 海南省 and the count of values goes up by one. The dictionary holds
    // together, but no row's code reaches the new value.
    QTest::newRow("a value no row has") << Edit([](CacheFileParts &file) {
        const size_t first = firstPartOf(file, provinceColumn);
        std::vector<quint32> offsets = file.array<quint32>(first);
        file.parts[first + 1] += QByteArray("海南省");
        offsets.push_back(quint32(file.parts[first + 1].size()));
        file.setArray(first, offsets);
        addToField(file, IndexFields::entry(provinceColumn, IndexFields::distinct), 1);
    });
}

// A file whose every checksum holds but whose layout is not what the build
// makes of this store is not used, by the command line nor the program:
// the program builds the index again and writes it anew, and every answer
// is SQLite's.
void TestWrongCacheFiles::wrongIndexFiles()
{
    QFETCH(Edit, edit);
    // The name is only this store's file name.
    const QString store = makeIndexStore(m_dir->filePath(QStringLiteral("zoradu.dll")));
    const QString cached = StoreCache::cachedIndex(store);
    {
        // Opening builds the index and keeps it in the cache file. The block closes it before the
        // file is read.
        Opened made(store);
        QCOMPARE(made.index()->sourceFile(), cached);
    }
    const QByteArray good = readAll(cached);
    const StoreIdentity identity = Opened(store, false).connection.storeIdentity().value();
    std::optional<CacheFileParts> file = CacheFileParts::of(good, identity);
    QVERIFY(file);
    // sealed() reproduces the file byte for byte, so any difference after the edit is the edit's.
    QCOMPARE(file->sealed(), good);
    edit(*file);
    // A failed check inside the edit only returns from the lambda, so the row is stopped here.
    if (QTest::currentTestFailed())
        return;
    const QByteArray wrong = file->sealed();
    QVERIFY(wrong != good);
    // Resealed, the checksums hold, so only the layout can keep the file from being read.
    QVERIFY(CacheFileParts::of(wrong, identity)); // every checksum holds
    writeAll(cached, wrong);

    // Every search below is compared with the answers of this session.
    Opened plain(store, false);
    {
        // The command line checks what a search reads before it reads it.
        Opened commandLine(store, true, false);
        // If the index still reports Ready, a search of "%" on every criterion must get no row ids
        // from it, that is, it declines the file.
        if (commandLine.index()->state() == SearchIndex::State::Ready) {
            SearchCriteria every;
            for (const SearchCriterion &criterion : searchCriteriaTable())
                every.*criterion.value = QStringLiteral("%");
            QVERIFY2(!commandLine.index()->rowIds(BuildSearchStatement(every)->conditions),
                     "the file is used");
        }
        for (const SearchCriteria &criteria : indexCriteria())
            QCOMPARE(searched(commandLine.session, criteria), searched(plain.session, criteria));
    }
    // Opening the store this way must build the index again and write it over the wrong file.
    Opened again(store);
    QCOMPARE(again.index()->state(), SearchIndex::State::Ready);
    QCOMPARE(again.index()->sourceFile(), cached);
    // The rebuilt file is byte for byte the first one.
    QVERIFY2(readAll(cached) == good, "the file is used, not made again");
    for (const SearchCriteria &criteria : indexCriteria()) {
        // The new index answers the searches in memory, and its answers equal the reference's.
        QVERIFY(searchAnsweredInMemory(again.session, criteria));
        QCOMPARE(searched(again.session, criteria), searched(plain.session, criteria));
    }
}

void TestWrongCacheFiles::wrongRanksFiles_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<bool>("kept"); // whether the values are kept, for counting
    QTest::addColumn<Edit>("edit");

    const QString names = EnterpriseTable::companyName;
    const QString postcodes = EnterpriseTable::postcode;
    // Row 0's rank lies past the blank rank, beyond every rank a value or a blank can take.
    QTest::newRow("a rank past the blank rank") << names << false << Edit([](CacheFileParts &file) {
        RanksArrays part(file);
        part.codes[0] = file.field<quint32>(RanksFields::blankRank) + 1;
        part.store(file);
    });
    QTest::newRow("a value ranked past the blank rank")
        << postcodes << true << Edit([](CacheFileParts &file) {
               RanksArrays part(file);
               part.valueRank[1] = file.field<quint32>(RanksFields::blankRank) + 1;
               part.store(file);
           });
    // The blank rank moves up while nothing is ranked at it.
    QTest::newRow("the blank rank one higher") << names << false << Edit([](CacheFileParts &file) {
        file.setField<quint32>(RanksFields::blankRank,
                               file.field<quint32>(RanksFields::blankRank) + 1);
    });
    // Values ranked at the blank rank move down with it, so those two still agree with each other.
    QTest::newRow("the blank rank one lower, the blanks' ranks with it")
        << postcodes << true << Edit([](CacheFileParts &file) {
               const quint32 blank = file.field<quint32>(RanksFields::blankRank);
               RanksArrays part(file);
               for (quint32 &rank : part.valueRank) {
                   if (rank == blank)
                       rank = blank - 1;
               }
               file.setField<quint32>(RanksFields::blankRank, blank - 1);
               part.store(file);
           });
    QTest::newRow("a value ranked blank") << postcodes << true << Edit([](CacheFileParts &file) {
        RanksArrays part(file);
        // Value 1 is 9, which two rows hold: the last rank.
        part.valueRank[1] = file.field<quint32>(RanksFields::blankRank);
        part.store(file);
    });
    // Needs at least four ids to swap the second and third, so the ids stop ascending.
    QTest::newRow("row ids not ascending") << names << false << Edit([](CacheFileParts &file) {
        RanksArrays part(file);
        QVERIFY(part.rowIds.size() > 3);
        std::swap(part.rowIds[1], part.rowIds[2]);
        part.store(file);
    });
    QTest::newRow("another column's name") << names << false << Edit([](CacheFileParts &file) {
        // The layout keeps everything before the column's name and ends with the address column's
        // name instead.
        file.layout.truncate(RanksFields::name);
        file.layout += EnterpriseTable::address.toUtf8();
    });
    QTest::newRow("a value's text given twice")
        << postcodes << true << Edit([](CacheFileParts &file) {
               // Values 1 (9) and 2 (010): 010 becomes a second 9.
               RanksArrays part(file);
               part.setValue(2, part.value(1));
               part.store(file);
           });
}

// A ranks file whose checksums hold but whose ranks do not hold together
// is not read: the ranks are computed again and kept anew, and the order
// and the counts are QCollator's and SQLite's.
void TestWrongCacheFiles::wrongRanksFiles()
{
    QFETCH(QString, column);
    QFETCH(bool, kept);
    QFETCH(Edit, edit);
    // The first limit is 0 for rows whose values are kept and 1 for the others. The guard sets
    // both limits back to 0 when the row ends, whether it passes or fails.
    ColumnRanks::setLimits(kept ? 0 : 1, 0);
    const auto defaults = qScopeGuard([] { ColumnRanks::setLimits(0, 0); });

    const QString store = makeRanksStore(m_dir->filePath(QStringLiteral("order.db")));
    const QString cached = StoreCache::cachedRanks(store, column);
    Connection connection;
    connection.setConnectionString(
        DatabaseLocation::connectionString(store, DatabaseLocation::password));
    connection.open();
    {
        // The first cache computes the ranks and writes the file that is then read and edited.
        ColumnRankCache cache;
        QVERIFY(cache.ranks(connection, column));
    }
    const QByteArray good = readAll(cached);
    std::optional<CacheFileParts> file = CacheFileParts::of(good, *connection.storeIdentity());
    QVERIFY(file);
    QCOMPARE(file->sealed(), good);
    edit(*file);
    if (QTest::currentTestFailed())
        return;
    const QByteArray wrong = file->sealed();
    QVERIFY(wrong != good);
    writeAll(cached, wrong);

    // A new cache, so nothing is carried over in memory. holds must be false: the wrong file is
    // not taken as the column's ranks.
    ColumnRankCache cache;
    QVERIFY2(!cache.holds(connection, column), "the file is used");
    const std::shared_ptr<const ColumnRanks> ranks = cache.ranks(connection, column);
    QVERIFY(ranks);
    std::vector<qint64> ids;
    // The same ids makeRanksStore gave, 3 + 4n, in table order, so place n is row n.
    for (int n = 0; n < int(std::size(rankNames)); ++n)
        ids.push_back(3 + 4 * n);
    for (const Qt::SortOrder direction : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        QList<int> shown;
        // sortedOrder gives places into ids, which are compared with QCollator's order of the same
        // rows.
        for (const quint32 place : sortedOrder(*ranks, ids, direction))
            shown << int(place);
        QCOMPARE(shown, collatorOrder(column, direction));
    }
    if (kept) {
        std::map<QString, qint64> counted;
        for (const ResultCounts::Entry &entry : ResultCounts::of(*ranks, ids, 1000).entries) {
            // A label given twice, as with a text given for two values, fails here before the
            // counts are compared.
            QVERIFY(!counted.count(entry.label));
            counted[entry.label] = entry.count;
        }
        QCOMPARE(counted, groupCounts(store, column));
    }
    // Computing the ranks again writes the file as first made.
    QCOMPARE(readAll(cached), good);
}

// Runs the test object without a GUI application.
QTEST_GUILESS_MAIN(TestWrongCacheFiles)
#include "tst_wrongcachefiles.moc"
