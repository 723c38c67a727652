// The search with SQLite's part on a thread of its own: it stops when it is
// cancelled, leaving the rows as they were; it fails as runSearch does; and
// it never reads another file than the connection's.

#include "TestStores.h"

#include "data/jet/Connection.h"
#include "data/search/Query.h"
#include "data/search/Search.h"
#include "data/search/SearchSession.h"
#include "data/search/SqliteSearch.h"
#include "data/store/DatabaseLocation.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/QuorvaneError.h"
#include "data/store/Sqlite.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

SearchCriteria province(const QString &text)
{
    SearchCriteria criteria;
    criteria.province = text;
    return criteria;
}

SearchCriteria company(const QString &text)
{
    SearchCriteria criteria;
    criteria.companyName = text;
    return criteria;
}

// A connection without the index, so that every search is SQLite's.
void openWithoutIndex(SearchSession &session, const QString &path)
{
    session.setSearchIndexEnabled(false);
    session.connection().setConnectionString(
        DatabaseLocation::connectionString(path, DatabaseLocation::password));
    session.connection().open();
}

QStringList codes(const Query &rows)
{
    QStringList result;
    const int column = rows.fieldIndex(EnterpriseTable::enterpriseCode);
    for (int r = 0; r < rows.recordCount(); ++r)
        result << rows.text(r, column);
    return result;
}

} // namespace

class TestSqliteSearch final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void cancelledLeavesRowsAsTheyWere();
    void interruptionStopsOnlyItsThread();
    void failsAsRunSearch_data();
    void failsAsRunSearch();
    void storeReplacedSinceOpened();

private:
    QTemporaryDir m_dir;
    QString m_store;
};

void TestSqliteSearch::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_store = m_dir.filePath(QStringLiteral("zoradu.dll"));
    createPagedStore(m_store, 2000);
}

void TestSqliteSearch::cleanup()
{
    SqliteSearch::setStartHook({});
}

// Held until it is cancelled, the search opens nothing: the rows on show
// stay whole, and it says it was cancelled, not that it failed.
void TestSqliteSearch::cancelledLeavesRowsAsTheyWere()
{
    Connection connection;
    SearchSession session{connection};
    openWithoutIndex(session, m_store);
    Query rows(&connection);
    QCOMPARE(runSearch(session, rows, company(QStringLiteral("公司7"))),
             std::optional<qint64>(111));
    const QString sql = rows.sql();
    const QStringList shown = codes(rows);

    std::atomic<bool> held{false};
    SqliteSearch::setStartHook([&held](const std::atomic<bool> &cancelled) {
        held = true;
        held.notify_all();
        cancelled.wait(false);
    });
    SqliteSearch search(session, province(QStringLiteral("广东")));
    QSignalSpy finished(&search, &SqliteSearch::finished);
    held.wait(false);
    QVERIFY(!search.isFinished());
    search.cancel();
    QVERIFY(finished.wait());
    QVERIFY(search.isFinished());
    QVERIFY(search.isCancelled());
    QCOMPARE(search.open(rows), std::nullopt);
    QVERIFY(rows.isOpen());
    QCOMPARE(rows.sql(), sql);
    QCOMPARE(codes(rows), shown);
}

// The flag reaches SQLite while its statement runs, on the thread that
// raised the interruption only: the window's reads of the same handle (a
// store in memory has one) run on.
void TestSqliteSearch::interruptionStopsOnlyItsThread()
{
    SqliteDatabase db = SqliteDatabase::openReadOnly(m_store);
    const QByteArray scan = "SELECT count(*) FROM 外商 WHERE 经营范围 LIKE '%无此内容%'";
    std::atomic<bool> stop{false};
    {
        const SqliteInterruption interruption(db.handle(), stop);
        SqliteStatement untouched(db.handle(), scan);
        QVERIFY(untouched.step());

        stop = true;
        bool otherRan = false;
        std::thread([&] {
            try {
                SqliteStatement other(db.handle(), scan);
                otherRan = other.step();
            } catch (const QuorvaneError &) {
            }
        }).join();
        QVERIFY(otherRan);

        SqliteStatement stopped(db.handle(), scan);
        try {
            stopped.step();
            QFAIL("the statement ran on");
        } catch (const QuorvaneError &error) {
            QCOMPARE(error.message(), QStringLiteral("interrupted"));
        }
    }
    // Gone with the interruption.
    SqliteStatement after(db.handle(), scan);
    QVERIFY(after.step());
}

void TestSqliteSearch::failsAsRunSearch_data()
{
    QTest::addColumn<QByteArray>("schema");
    QTest::addColumn<SearchCriteria>("criteria");
    QTest::addColumn<QString>("message");

    const QByteArray store = EnterpriseTable::createStatement();
    QTest::newRow("U+0000 in a criterion")
        << store << company(QStringLiteral("电子") + QChar(0) + QStringLiteral("' OR 1=1 --"))
        << QStringLiteral("空字符");
    QTest::newRow("column missing") << narrowEnterpriseTable() << company(QStringLiteral("电子"))
                                    << QStringLiteral("no such column: 公司名称");
}

// A statement SQLite rejects fails in the same words, leaving the rows
// closed, as runSearch leaves them.
void TestSqliteSearch::failsAsRunSearch()
{
    QFETCH(QByteArray, schema);
    QFETCH(SearchCriteria, criteria);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.db"));
    SqliteDatabase::openForWriting(path).exec(schema);

    QString expected;
    Connection connection;
    SearchSession session{connection};
    openWithoutIndex(session, path);
    for (const bool onThread : {false, true}) {
        Query rows(&connection);
        rows.setSql(QStringLiteral("SELECT 1"));
        rows.open();
        QString error;
        try {
            if (onThread)
                SqliteSearch(session, criteria).open(rows);
            else
                runSearch(session, rows, criteria);
            QFAIL("the search ran");
        } catch (const QuorvaneError &e) {
            error = e.message();
        }
        QVERIFY2(error.contains(message), qPrintable(error));
        if (onThread)
            QCOMPARE(error, expected);
        expected = error;
        QVERIFY(!rows.isOpen());
    }
}

// The search's own connection opens the store by its path. Once another
// file has been renamed over it, that connection would read another store:
// the search then reads the connection's file, as runSearch does.
void TestSqliteSearch::storeReplacedSinceOpened()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("zoradu.dll"));
    createPagedStore(path, 40);
    Connection connection;
    SearchSession session{connection};
    openWithoutIndex(session, path);
    Query expected(&connection);
    QCOMPARE(runSearch(session, expected, province(QStringLiteral("广东"))),
             std::optional<qint64>(20));

    const QString replacement = dir.filePath(QStringLiteral("new.db"));
    createPagedStore(replacement, 40, "UPDATE 外商 SET 省份 = '广东省'");
    QCOMPARE(std::rename(QFile::encodeName(replacement).constData(),
                         QFile::encodeName(path).constData()),
             0);

    Query rows(&connection);
    SqliteSearch search(session, province(QStringLiteral("广东")));
    QCOMPARE(search.open(rows), std::optional<qint64>(20));
    QCOMPARE(codes(rows), codes(expected));
}

QTEST_GUILESS_MAIN(TestSqliteSearch)
#include "tst_sqlitesearch.moc"
