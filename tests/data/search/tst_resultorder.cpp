// A result in order and at a glance: the column ranks' pinyin order, however
// they were made or kept, the row set following it, the counts against
// SQLite's GROUP BY, and the parts the criteria matched.

#include "TestStores.h"
#include "data/jet/Connection.h"
#include "data/search/ColumnRankCache.h"
#include "data/search/ColumnRanks.h"
#include "data/search/MatchRanges.h"
#include "data/search/Query.h"
#include "data/search/RanksFile.h"
#include "data/search/ResultCounts.h"
#include "data/search/SortedRows.h"
#include "data/store/Checksum.h"
#include "data/store/DatabaseLocation.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/JetFunctions.h"
#include "data/store/QuorvaneError.h"
#include "data/store/Sqlite.h"
#include "data/store/StoreCache.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sched.h>

#include <mutex>

#include <cstring>
#include <functional>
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

// The row id of the n-th row of the order store: 1, 2, 3… or, with gaps,
// 5, 8, 11…
qint64 orderRowId(int n, bool gaps)
{
    return gaps ? 5 + 3 * n : 1 + n;
}

std::vector<qint64> orderRowIds(bool gaps)
{
    std::vector<qint64> ids;
    for (int n = 0; n < int(std::size(orderRows)); ++n)
        ids.push_back(orderRowId(n, gaps));
    return ids;
}

QString makeOrderStore(const QTemporaryDir &dir, bool gaps = false)
{
    QList<CompanyRow> companies;
    int n = 0;
    for (const OrderRow &row : orderRows) {
        // A null pointer makes a null text: NULL.
        companies << CompanyRow{{QStringLiteral("rowid"), orderRowId(n, gaps)},
                                {EnterpriseTable::enterpriseCode, QString::number(n)},
                                {EnterpriseTable::companyName, QString::fromUtf8(row.name)},
                                {EnterpriseTable::postcode, QString::fromUtf8(row.postcode)}};
        ++n;
    }
    return createCompanyStore(dir.filePath(QStringLiteral("order.db")), companies);
}

// Provinces and industries with NULL and empty among them, for counting.
QString makeCountStore(const QTemporaryDir &dir)
{
    const QStringList provinces{QStringLiteral("广东省"),
                                QStringLiteral("广西壮族自治区"),
                                QStringLiteral("江苏省"),
                                QStringLiteral("北京市"),
                                QString(),
                                QStringLiteral("")};
    QList<CompanyRow> companies;
    for (int i = 0; i < 3000; ++i) {
        companies << CompanyRow{
            {EnterpriseTable::enterpriseCode, QString::number(i)},
            {EnterpriseTable::province, provinces[(i * i) % provinces.size()]},
            {EnterpriseTable::companyName, QStringLiteral("公司%1").arg(i)},
            // Thirty industries of falling frequency, so that 其他 gathers some.
            {EnterpriseTable::trade, QStringLiteral("行业%1").arg(int(std::sqrt(i % 900)))}};
    }
    return createCompanyStore(dir.filePath(QStringLiteral("count.db")), companies);
}

void openConnection(Connection &connection, const QString &path)
{
    connection.setConnectionString(
        DatabaseLocation::connectionString(path, DatabaseLocation::password));
    connection.open();
}

QList<int> shownOrder(const ColumnRanks &ranks, const std::vector<qint64> &ids,
                      Qt::SortOrder direction)
{
    QList<int> shown;
    for (const quint32 place : sortedOrder(ranks, ids, direction))
        shown << int(place);
    return shown;
}

// The ways ranks come to be: computed on one thread or two, with the
// values kept (for counting) or only each row's rank, read back from the
// file the cache keeps them in.
struct RanksRoute
{
    const char *name;
    int threads;
    size_t keptValues;       // 0: the default
    size_t parallelSortFrom; // 0: the default
    bool viaFile;
    bool gaps; // row ids with gaps, which are then kept
};
const RanksRoute ranksRoutes[] = {
    {"one thread", 1, 0, 0, false, false},
    {"halves sorted apart and merged", 2, 0, 2, false, false},
    {"values not kept, row ids with gaps", 2, 1, 0, false, true},
    {"read back from a file", 2, 0, 2, true, false},
    {"read back, values not kept, row ids with gaps", 1, 1, 0, true, true},
};

// Where in a ranks file of the postcodes its fields lie, for spoiling them:
// the format's version, the collation and rows among the ranks' fields, the
// payload's checksum in the table of parts, the head's checksum, and the
// payload's start (after the header, the ranks' fields with the column's
// name, and the table of its one part).
constexpr int versionAt = 8;
constexpr int collationAt = 88;
constexpr int rowsAt = 96;
constexpr int payloadCrcAt = 152;
constexpr int headerCrcAt = 80;
constexpr int headerBytes = 160;

template<typename T> void put(QByteArray &file, int at, T value)
{
    std::memcpy(file.data() + at, &value, sizeof value);
}

template<typename T> T get(const QByteArray &file, int at)
{
    T value;
    std::memcpy(&value, file.constData() + at, sizeof value);
    return value;
}

// The header's checksum made good again after a field was changed.
void sealHeader(QByteArray &file)
{
    put<quint32>(file, headerCrcAt, 0);
    put<quint32>(file, headerCrcAt, checksum(0, file.constData(), headerBytes));
}

// A ranks file of the postcodes of the order store (a column whose values
// are kept, so every part of the format is there), spoiled one way.
struct Spoil
{
    const char *name;
    std::function<void(QByteArray &file, StoreIdentity &identity, QString &column)> apply;
};
const Spoil spoils[] = {
    {"another state of the store",
     [](QByteArray &, StoreIdentity &identity, QString &) { ++identity.changeCounter; }},
    {"another column",
     [](QByteArray &, StoreIdentity &, QString &column) { column = EnterpriseTable::address; }},
    {"empty", [](QByteArray &file, StoreIdentity &, QString &) { file.clear(); }},
    {"header only",
     [](QByteArray &file, StoreIdentity &, QString &) { file.truncate(headerBytes); }},
    {"cut short", [](QByteArray &file, StoreIdentity &, QString &) { file.chop(1); }},
    {"a byte more", [](QByteArray &file, StoreIdentity &, QString &) { file.append('\0'); }},
    {"a byte of the header flipped",
     [](QByteArray &file, StoreIdentity &, QString &) { file[rowsAt] = char(file[rowsAt] ^ 1); }},
    {"the last byte flipped",
     [](QByteArray &file, StoreIdentity &, QString &) { file.back() = char(file.back() ^ 1); }},
    {"another version, sealed",
     [](QByteArray &file, StoreIdentity &, QString &) {
         put<quint32>(file, versionAt, get<quint32>(file, versionAt) + 1);
         sealHeader(file);
     }},
    {"another collation, sealed",
     [](QByteArray &file, StoreIdentity &, QString &) {
         put<quint32>(file, collationAt, 0x12345678);
         sealHeader(file);
     }},
    // The rows' codes come first: the row ids run without a gap.
    {"a code past the values, sealed",
     [](QByteArray &file, StoreIdentity &, QString &) {
         put<quint32>(file, headerBytes, 1000);
         const QByteArray payload = file.mid(headerBytes);
         put<quint32>(file, payloadCrcAt, checksum(0, payload.constData(), size_t(payload.size())));
         sealHeader(file);
     }},
};

} // namespace

class TestResultOrder final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void order_data();
    void order();
    void spoiledFilesAreNotRead_data();
    void spoiledFilesAreNotRead();
    void cacheOutlivesTheSession();
    void preparedInTheBackground();
    void waitedForColumnIsNotLeftIdle();
    void rowSetFollowsOrder();
    void sortedWalkReadsRowsWhole_data();
    void sortedWalkReadsRowsWhole();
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
    QTest::addColumn<int>("route");

    struct Case
    {
        const char *name;
        QString column;
        Qt::SortOrder direction;
        QList<int> expected;
    };
    // Digits first, Chinese in pinyin (阿 a, 安 an, 北 bei, 重 chong), a
    // character without a reading after them, Latin last, lower case first;
    // the two 北京电子 keep the table's order; NULL and empty come last
    // either way, in the table's order. Postcodes are text: 01 < 010 <
    // 0100 < 1 < 10 < 100 < 200000 < 9.
    const Case cases[] = {
        {"names ascending",
         EnterpriseTable::companyName,
         Qt::AscendingOrder,
         {10, 7, 1, 0, 5, 3, 8, 9, 6, 2, 4}},
        {"names descending",
         EnterpriseTable::companyName,
         Qt::DescendingOrder,
         {6, 9, 8, 3, 0, 5, 1, 7, 10, 2, 4}},
        {"postcodes ascending",
         EnterpriseTable::postcode,
         Qt::AscendingOrder,
         {9, 1, 4, 10, 2, 7, 5, 0, 6, 3, 8}},
        {"postcodes descending",
         EnterpriseTable::postcode,
         Qt::DescendingOrder,
         {0, 6, 5, 7, 2, 10, 4, 1, 9, 3, 8}},
    };
    for (const Case &c : cases) {
        for (int route = 0; route < int(std::size(ranksRoutes)); ++route)
            QTest::addRow("%s, %s", c.name, ranksRoutes[route].name)
                << c.column << c.direction << c.expected << route;
    }
}

void TestResultOrder::order()
{
    QFETCH(QString, column);
    QFETCH(Qt::SortOrder, direction);
    QFETCH(QList<int>, expected);
    QFETCH(int, route);
    const RanksRoute &way = ranksRoutes[route];
    ColumnRanks::setLimits(way.keptValues, way.parallelSortFrom);
    const auto defaults = qScopeGuard([] { ColumnRanks::setLimits(0, 0); });

    QTemporaryDir dir;
    Connection connection;
    openConnection(connection, makeOrderStore(dir, way.gaps));
    std::shared_ptr<const ColumnRanks> ranks = ColumnRanks::compute(
        *connection.database(), EnterpriseTable::name, column, {}, way.threads);
    QVERIFY(ranks);
    if (way.viaFile) {
        const std::optional<StoreIdentity> identity = connection.storeIdentity();
        QVERIFY(identity);
        const QString file = dir.filePath(QStringLiteral("ranks"));
        QVERIFY(RanksFile::write(file, *identity, *ranks));
        ranks = RanksFile::read(file, *identity, column);
        QVERIFY(ranks);
    }
    QCOMPARE(ranks->column(), column);
    QCOMPARE(ranks->rowCount(), qint64(std::size(orderRows)));
    QCOMPARE(ranks->values().isEmpty(), way.keptValues == 1);
    QCOMPARE(shownOrder(*ranks, orderRowIds(way.gaps), direction), expected);
    // A row the table does not hold (a gap, past the end) ranks as a blank.
    for (const qint64 missing : {qint64(0), orderRowId(int(std::size(orderRows)), way.gaps)})
        QCOMPARE(ranks->rank(missing), ranks->blankRank());
}

void TestResultOrder::spoiledFilesAreNotRead_data()
{
    QTest::addColumn<int>("spoil");
    for (int i = 0; i < int(std::size(spoils)); ++i)
        QTest::newRow(spoils[i].name) << i;
}

// A ranks file is read only when it is whole, of this column, made from
// this state of the store under this collation; anything else, whatever
// its checksums say, is not read.
void TestResultOrder::spoiledFilesAreNotRead()
{
    QFETCH(int, spoil);
    QTemporaryDir dir;
    Connection connection;
    openConnection(connection, makeOrderStore(dir));
    const auto ranks = ColumnRanks::compute(*connection.database(), EnterpriseTable::name,
                                            EnterpriseTable::postcode);
    QVERIFY(ranks && !ranks->values().isEmpty());
    StoreIdentity identity = connection.storeIdentity().value();
    const QString path = dir.filePath(QStringLiteral("ranks"));
    QVERIFY(RanksFile::write(path, identity, *ranks));
    QString column = EnterpriseTable::postcode;
    QVERIFY(RanksFile::read(path, identity, column));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    spoils[spoil].apply(bytes, identity, column);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();
    QVERIFY(!RanksFile::read(path, identity, column));
}

// Ranks computed once are kept in the cache for the same state of the
// store: the next session reads them instead of computing. A store changed
// since, a spoiled file, a cache that cannot be written: computed again,
// the order right every time.
void TestResultOrder::cacheOutlivesTheSession()
{
    QTemporaryDir dir;
    const QString path = makeOrderStore(dir);
    const QString column = EnterpriseTable::companyName;
    const QString file = StoreCache::cachedRanks(path, column);
    QFile::remove(file);
    // A session on the store: a connection and a cache of its own; whether
    // the column's ranks were at hand before anything was computed, and the
    // order they give.
    struct Session
    {
        bool held;
        QList<int> order;
    };
    const auto session = [&](Qt::SortOrder direction) {
        Connection connection;
        openConnection(connection, path);
        ColumnRankCache cache;
        const bool held = cache.holds(connection, column);
        const auto ranks = cache.ranks(connection, column);
        return Session{held,
                       ranks ? shownOrder(*ranks, orderRowIds(false), direction) : QList<int>()};
    };
    const QList<int> ascending{10, 7, 1, 0, 5, 3, 8, 9, 6, 2, 4};
    {
        Connection connection;
        openConnection(connection, path);
        ColumnRankCache cache;
        QVERIFY(!cache.holds(connection, column));
        const auto ranks = cache.ranks(connection, column);
        QVERIFY(ranks);
        QCOMPARE(shownOrder(*ranks, orderRowIds(false), Qt::AscendingOrder), ascending);
        // Asked again, the same ranks: computed once per connection.
        QVERIFY(cache.holds(connection, column));
        QCOMPARE(cache.ranks(connection, column), ranks);
        QVERIFY(QFile::exists(file));
    }
    Session next = session(Qt::AscendingOrder);
    QVERIFY(next.held);
    QCOMPARE(next.order, ascending);

    // 阿里 (a) becomes 左 (zuo): from near the first to after 重庆 (chong).
    {
        SqliteDatabase db = SqliteDatabase::openForWriting(path);
        db.exec("UPDATE 外商 SET 公司名称 = '左' WHERE 公司名称 = '阿里'");
    }
    const QList<int> changed{10, 1, 0, 5, 3, 7, 8, 9, 6, 2, 4};
    next = session(Qt::AscendingOrder);
    QVERIFY(!next.held);
    QCOMPARE(next.order, changed);
    QVERIFY(session(Qt::AscendingOrder).held);

    // A byte of the file spoiled: not read, computed again and rewritten.
    {
        QFile spoiled(file);
        QVERIFY(spoiled.open(QIODevice::ReadWrite));
        spoiled.seek(spoiled.size() - 1);
        char last = 0;
        spoiled.getChar(&last);
        spoiled.seek(spoiled.size() - 1);
        spoiled.putChar(char(last ^ 0x40));
    }
    next = session(Qt::DescendingOrder);
    QVERIFY(!next.held);
    QCOMPARE(next.order, (QList<int>{6, 9, 8, 7, 3, 0, 5, 1, 10, 2, 4}));
    QVERIFY(session(Qt::AscendingOrder).held);

    // A file where the cache folder should be: nothing can be kept, the
    // ranks are still right, and nothing is prepared.
    QTemporaryDir elsewhere;
    const QByteArray cacheHome = qgetenv("XDG_CACHE_HOME");
    const auto restore = qScopeGuard([&] { qputenv("XDG_CACHE_HOME", cacheHome); });
    qputenv("XDG_CACHE_HOME", elsewhere.path().toUtf8());
    QFile blocker(elsewhere.filePath(QStringLiteral("quorvane")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    for (int time = 0; time < 2; ++time) {
        next = session(Qt::AscendingOrder);
        QVERIFY(!next.held);
        QCOMPARE(next.order, changed);
    }
    Connection connection;
    openConnection(connection, path);
    ColumnRankCache cache;
    cache.prepare(connection, {EnterpriseTable::postcode});
    cache.waitUntilPrepared();
    QVERIFY(!cache.holds(connection, EnterpriseTable::postcode));
}

// Prepared in the background, the columns are in the cache for the next
// session; asked for meanwhile, a column comes out the same whether the
// preparation had reached it, was at it or had not started it.
void TestResultOrder::preparedInTheBackground()
{
    QTemporaryDir dir;
    const QString path = makeOrderStore(dir);
    const QStringList columns{EnterpriseTable::postcode, EnterpriseTable::companyName,
                              EnterpriseTable::address};
    for (const QString &column : columns)
        QFile::remove(StoreCache::cachedRanks(path, column));
    {
        Connection connection;
        openConnection(connection, path);
        ColumnRankCache cache;
        cache.prepare(connection, columns);
        const auto postcodes = cache.ranks(connection, EnterpriseTable::postcode);
        QVERIFY(postcodes);
        QCOMPARE(shownOrder(*postcodes, orderRowIds(false), Qt::AscendingOrder),
                 (QList<int>{9, 1, 4, 10, 2, 7, 5, 0, 6, 3, 8}));
        cache.waitUntilPrepared();
    }
    Connection connection;
    openConnection(connection, path);
    ColumnRankCache cache;
    for (const QString &column : columns)
        QVERIFY2(cache.holds(connection, column), qPrintable(column));
    QCOMPARE(shownOrder(*cache.ranks(connection, EnterpriseTable::companyName), orderRowIds(false),
                        Qt::AscendingOrder),
             (QList<int>{10, 7, 1, 0, 5, 3, 8, 9, 6, 2, 4}));
}

// A column someone waits for while the preparation, at the lowest priority
// on one core, is at it: the preparation gives it up and it is computed for
// the one who waits, on his thread at its priority, and then the
// preparation goes on with the next column.
void TestResultOrder::waitedForColumnIsNotLeftIdle()
{
    QTemporaryDir dir;
    const QString path = makeOrderStore(dir);
    const QStringList columns{EnterpriseTable::companyName, EnterpriseTable::address};
    for (const QString &column : columns)
        QFile::remove(StoreCache::cachedRanks(path, column));
    struct Computed
    {
        QString column;
        bool idle;
    };
    std::mutex mutex;
    QList<Computed> computed;
    std::atomic<bool> arrived{false};
    ColumnRankCache::setHooks(
        [&](const QString &column) {
            std::lock_guard lock(mutex);
            computed.append({column, sched_getscheduler(0) == SCHED_IDLE});
        },
        // Held at the first column until someone asks for it.
        [&](const QString &column, const std::atomic<bool> &giveUp) {
            if (column != columns.first())
                return;
            arrived = true;
            arrived.notify_all();
            giveUp.wait(false);
        });
    {
        Connection connection;
        openConnection(connection, path);
        ColumnRankCache cache;
        cache.prepare(connection, columns);
        arrived.wait(false);
        const auto names = cache.ranks(connection, columns.first());
        QVERIFY(names);
        QCOMPARE(shownOrder(*names, orderRowIds(false), Qt::AscendingOrder),
                 (QList<int>{10, 7, 1, 0, 5, 3, 8, 9, 6, 2, 4}));
        cache.waitUntilPrepared();
        QVERIFY(cache.holds(connection, columns.last()));
    }
    ColumnRankCache::setHooks({}, {});
    std::lock_guard lock(mutex);
    QCOMPARE(computed.size(), 3);
    // The preparation at the first column, at the lowest priority...
    QCOMPARE(computed[0].column, columns.first());
    QVERIFY(computed[0].idle);
    // ...which the one who waited computed at his, while the preparation
    // went on with the next at its own.
    QSet<QString> rest{computed[1].column, computed[2].column};
    QCOMPARE(rest, QSet<QString>(columns.begin(), columns.end()));
    for (const Computed &c : computed.mid(1))
        QCOMPARE(c.idle, c.column != columns.first());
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

void TestResultOrder::sortedWalkReadsRowsWhole_data()
{
    QTest::addColumn<size_t>("windowBytes");
    QTest::addColumn<Qt::SortOrder>("direction");
    // A row a window, a few rows a window, all in one.
    QTest::newRow("one row at a time") << size_t(1) << Qt::AscendingOrder;
    QTest::newRow("a few rows at a time, descending") << size_t(300) << Qt::DescendingOrder;
    QTest::newRow("one window") << size_t(0) << Qt::AscendingOrder;
}

// The walk of a sorted result (the export's, the command line's) reads the
// rows window by window: every value of every row, NULL, empty and
// outside the BMP alike, comes out as the row set shows it, in its order;
// a row gone from the store stops it with the row's place.
void TestResultOrder::sortedWalkReadsRowsWhole()
{
    QFETCH(size_t, windowBytes);
    QFETCH(Qt::SortOrder, direction);
    SortedRows::setWindowBytes(windowBytes);
    const auto defaults = qScopeGuard([] { SortedRows::setWindowBytes(0); });
    QTemporaryDir dir;
    const QString path = makeOrderStore(dir, true);
    Connection connection;
    openConnection(connection, path);
    Query rows(&connection);
    rows.setSelection(EnterpriseTable::name, QStringLiteral("1=1"));
    rows.open();
    ColumnRankCache cache;
    const std::vector<quint32> order = sortedOrder(
        *cache.ranks(connection, EnterpriseTable::companyName), rows.tableRowIds(), direction);
    rows.setOrder(order);
    QList<QList<QVariant>> shown;
    for (int row = 0; row < rows.recordCount(); ++row) {
        QList<QVariant> values;
        for (int column = 0; column < rows.fieldNames().size(); ++column)
            values << rows.value(row, column);
        shown << values;
    }
    QList<QList<QVariant>> walked;
    QVERIFY(rows.forEachRow([&](std::span<const FieldView> row) {
        QList<QVariant> values;
        for (const FieldView &field : row)
            values << (field.isNull() ? QVariant()
                                      : QVariant(QString::fromUtf8(field.data, field.size)));
        walked << values;
        return true;
    }));
    QCOMPARE(walked.size(), int(std::size(orderRows)));
    QCOMPARE(walked, shown);
    int told = 0;
    QVERIFY(!rows.forEachRow([&](std::span<const FieldView>) { return ++told < 3; }));
    QCOMPARE(told, 3);

    // The row shown fourth leaves the store.
    const std::vector<qint64> ids(rows.tableRowIds().begin(), rows.tableRowIds().end());
    rows.close();
    connection.close();
    SqliteDatabase::openForWriting(path).exec(
        QStringLiteral("DELETE FROM 外商 WHERE rowid = %1").arg(ids[order[3]]).toUtf8());
    openConnection(connection, path);
    Query after(&connection);
    after.setSelection(EnterpriseTable::name, QStringLiteral("1=1"));
    after.open(ids);
    after.setOrder(order);
    try {
        after.forEachRow([](std::span<const FieldView>) { return true; });
        QFAIL("a row gone was not told");
    } catch (const QuorvaneError &error) {
        QCOMPARE(error.message(), QStringLiteral("结果的第4行已不在数据库中，请重新搜索"));
    }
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
    const auto computed = cache.ranks(connection, column);
    QVERIFY(computed);
    // Counted from the ranks as the next session reads them from the cache.
    const std::shared_ptr<const ColumnRanks> ranks =
        RanksFile::read(StoreCache::cachedRanks(path, column), *connection.storeIdentity(), column);
    QVERIFY(ranks);
    QCOMPARE(ranks->values(), computed->values());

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
