// The search index kept in files: one made from the same state of the store
// is mapped and answers; any other (stale, damaged, of another version, not
// a file) is ignored and built again, and the answers are always SQLite's.
// So with a store changed in place with its size, its time and even its
// header put back: once its content is read, neither its index, nor its
// ranks, nor the record of its clean check stand.

#include "data/jet/Connection.h"
#include "data/search/ColumnRankCache.h"
#include "data/search/ColumnRanks.h"
#include "data/search/Query.h"
#include "data/search/Search.h"
#include "data/search/SearchIndex.h"
#include "data/search/SearchSession.h"
#include "data/store/DatabaseLocation.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/QuorvaneError.h"
#include "data/store/Sqlite.h"
#include "data/store/StoreCache.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestFiles.h"
#include "TestStores.h"

namespace {

// An index settled on the store: ready, and its file written when it was built.
struct Opened
{
    Connection connection;
    SearchSession session{connection};

    explicit Opened(const QString &path, bool index = true, bool build = true)
    {
        session.setSearchIndexEnabled(index);
        session.setSearchIndexBuilt(build);
        connection.setConnectionString(
            DatabaseLocation::connectionString(path, DatabaseLocation::password));
        connection.open();
        if (index)
            session.searchIndex()->waitUntilSettled();
    }
    SearchIndex *index() { return session.searchIndex(); }
};

// The codes and total the search gives.
QStringList searched(SearchSession &session, const SearchCriteria &criteria)
{
    Query rows(&session.connection());
    const std::optional<qint64> total = runSearch(session, rows, criteria);
    QStringList result;
    for (int r = 0; r < rows.recordCount(); ++r)
        result << rows.text(r, 0);
    result << QString::number(total.value_or(-1));
    return result;
}

QList<SearchCriteria> someCriteria()
{
    SearchCriteria guangdong;
    guangdong.province = QStringLiteral("广");
    SearchCriteria software;
    software.businessScope = QStringLiteral("SOFTWARE");
    software.companyName = QStringLiteral("公司1");
    SearchCriteria none;
    none.address = QStringLiteral("无此地址");
    return {guangdong, software, none};
}

// Whether the index answers as SQLite does on the store.
void sameAnswersAsSqlite(SearchSession &indexed, const QString &path)
{
    Opened plain(path, false);
    for (const SearchCriteria &criteria : someCriteria()) {
        QVERIFY(searchAnsweredInMemory(indexed, criteria));
        QCOMPARE(searched(indexed, criteria), searched(plain.session, criteria));
    }
}

SearchCriteria byName(const QString &company)
{
    SearchCriteria criteria;
    criteria.companyName = company;
    return criteria;
}

// Text as a Jet file keeps it when it cannot compress it: UTF-16, little-endian.
QByteArray jetText(const QString &text)
{
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

// A copy of a Jet file of 300 companies named 示例外商投资企业1有限公司 …,
// their text kept as UTF-16.
void copyJetFile(const QString &path)
{
    QVERIFY(
        QFile::copy(QStringLiteral(QUORVANE_TEST_FIXTURES "/jet/waishang-jackcess-300.mdb"), path));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
}

// Every row's rank in the order of the company names, by row id.
QList<quint32> nameRanks(const std::shared_ptr<const ColumnRanks> &ranks)
{
    QList<quint32> list;
    for (qint64 id = 1; ranks && id <= ranks->rowCount(); ++id)
        list << ranks->rank(id);
    return list;
}

// Which file is at path, as its inode: a file written again is another.
quint64 fileAt(const QString &path)
{
    struct stat info
    {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? quint64(info.st_ino) : 0;
}

void flipByte(const QString &path, qint64 at)
{
    QByteArray bytes = readAll(path);
    if (at < 0)
        at += bytes.size();
    bytes[at] = char(bytes[at] ^ 0x5A);
    writeAll(path, bytes);
}

} // namespace

class TestIndexFiles final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void builtOnceThenMapped();
    void brokenOrStaleFiles_data();
    void brokenOrStaleFiles();
    void shippedBesideTheStore();
    void cacheThatCannotBeWritten();
    void changedInPlace_data();
    void changedInPlace();
    void checkOncePerState();

private:
    QTemporaryDir m_cache;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_store;
    QString m_other;
};

void TestIndexFiles::initTestCase()
{
    QVERIFY(m_cache.isValid());
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_cache.path()));
}

void TestIndexFiles::init()
{
    QDir(StoreCache::folder()).removeRecursively();
    m_dir = std::make_unique<QTemporaryDir>();
    m_store = m_dir->filePath(QStringLiteral("zoradu.dll"));
    m_other = m_dir->filePath(QStringLiteral("other.dll"));
    createPagedStore(m_store, 300);
    createPagedStore(m_other, 120, "UPDATE 外商 SET 省份 = '广西'");
}

void TestIndexFiles::builtOnceThenMapped()
{
    const QString cached = StoreCache::cachedIndex(m_store);
    {
        Opened first(m_store);
        QCOMPARE(first.index()->state(), SearchIndex::State::Ready);
        QCOMPARE(first.index()->sourceFile(), cached);
        QVERIFY(first.index()->isMapped());
        sameAnswersAsSqlite(first.session, m_store);
    }
    const QByteArray written = readAll(cached);
    QVERIFY(!written.isEmpty());
    QVERIFY(!QFile::exists(StoreCache::indexBeside(m_store)));
    Opened second(m_store);
    QCOMPARE(second.index()->sourceFile(), cached);
    sameAnswersAsSqlite(second.session, m_store);
    QCOMPARE(readAll(cached), written);
}

using Spoil = std::function<void(const QString &store, const QString &other, const QString &index)>;
Q_DECLARE_METATYPE(Spoil)

void TestIndexFiles::brokenOrStaleFiles_data()
{
    QTest::addColumn<Spoil>("spoil");
    // Whether the store itself changed, so that the new file differs.
    QTest::addColumn<bool>("storeChanged");

    QTest::newRow("another store's index")
        << Spoil([](const QString &, const QString &other, const QString &index) {
               Opened made(other);
               QVERIFY(QFile::remove(index));
               QVERIFY(QFile::copy(StoreCache::cachedIndex(other), index));
           })
        << false;
    QTest::newRow("store changed in place")
        << Spoil([](const QString &store, const QString &, const QString &) {
               SqliteDatabase db = SqliteDatabase::openForWriting(store);
               db.exec("UPDATE 外商 SET 公司名称 = '改名公司' WHERE rowid = 7");
           })
        << true;
    QTest::newRow("store replaced by rename")
        << Spoil([](const QString &store, const QString &other, const QString &) {
               QVERIFY(std::rename(QFile::encodeName(other).constData(),
                                   QFile::encodeName(store).constData()) == 0);
           })
        << true;
    QTest::newRow("truncated") << Spoil([](const QString &, const QString &, const QString &index) {
        QFile file(index);
        QVERIFY(file.resize(file.size() / 2));
    }) << false;
    QTest::newRow("zero length") << Spoil([](const QString &, const QString &,
                                             const QString &index) {
        QFile file(index);
        QVERIFY(file.resize(0));
    }) << false;
    // One byte in each region: the format's version, the store's identity,
    // the layout, the directory, the row ids, a column's codes and text, the end.
    for (const auto &[name, at] :
         std::initializer_list<std::pair<const char *, qint64>>{{"byte flipped: version", 8},
                                                                {"byte flipped: identity", 30},
                                                                {"byte flipped: layout", 75},
                                                                {"byte flipped: directory", 140},
                                                                {"byte flipped: row ids", 1200},
                                                                {"byte flipped: middle", -60000},
                                                                {"byte flipped: last byte", -1}}) {
        QTest::newRow(name) << Spoil([at](const QString &, const QString &, const QString &index) {
            flipByte(index, at);
        }) << false;
    }
    QTest::newRow("another version")
        << Spoil([](const QString &, const QString &, const QString &index) {
               QByteArray bytes = readAll(index);
               bytes[8] = char(bytes[8] + 1);
               writeAll(index, bytes);
           })
        << false;
    QTest::newRow("a folder in its place")
        << Spoil([](const QString &, const QString &, const QString &index) {
               QVERIFY(QFile::remove(index));
               QVERIFY(QDir().mkdir(index));
           })
        << false;
    // Opened, a pipe would wait for a writer, and every search with it.
    QTest::newRow("a pipe in its place")
        << Spoil([](const QString &, const QString &, const QString &index) {
               QVERIFY(QFile::remove(index));
               QCOMPARE(::mkfifo(QFile::encodeName(index).constData(), 0600), 0);
           })
        << false;
    // Root reads any file.
    if (::geteuid() != 0) {
        QTest::newRow("unreadable")
            << Spoil([](const QString &, const QString &, const QString &index) {
                   QVERIFY(QFile::setPermissions(index, {}));
               })
            << false;
    }
}

// Each spoiled file is ignored and the index built again; the answers are
// SQLite's, and the file is written anew where it can be.
void TestIndexFiles::brokenOrStaleFiles()
{
    QFETCH(Spoil, spoil);
    QFETCH(bool, storeChanged);
    const QString cached = StoreCache::cachedIndex(m_store);
    QByteArray good;
    {
        Opened made(m_store);
        good = readAll(cached);
    }
    QVERIFY(!good.isEmpty());
    spoil(m_store, m_other, cached);
    if (QTest::currentTestFailed())
        return;

    // The command line maps a file without reading all of it first: what a
    // search reads is checked before its first use, and a spoiled part
    // leaves the search to SQLite.
    {
        Opened commandLine(m_store, true, false);
        if (commandLine.index()->state() == SearchIndex::State::Ready) {
            SearchCriteria every;
            for (const SearchCriterion &criterion : searchCriteriaTable())
                every.*criterion.value = QStringLiteral("%");
            QVERIFY(!commandLine.index()->rowIds(BuildSearchStatement(every)->conditions));
        }
        Opened plain(m_store, false);
        for (const SearchCriteria &criteria : someCriteria())
            QCOMPARE(searched(commandLine.session, criteria), searched(plain.session, criteria));
    }

    Opened again(m_store);
    QCOMPARE(again.index()->state(), SearchIndex::State::Ready);
    sameAnswersAsSqlite(again.session, m_store);
    if (QFileInfo(cached).isDir()) {
        // Nothing can be written there: the index stays in memory.
        QVERIFY(!again.index()->isMapped());
        return;
    }
    QCOMPARE(again.index()->sourceFile(), cached);
    QFile::setPermissions(cached, QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray rewritten = readAll(cached);
    if (storeChanged)
        QVERIFY(rewritten != good);
    else
        QCOMPARE(rewritten, good);
}

// A package may ship the index beside a store installed read-only: it is
// used as it is, and nothing is written to the cache; a stale one is not.
void TestIndexFiles::shippedBesideTheStore()
{
    const QString beside = StoreCache::indexBeside(m_store);
    {
        Opened made(m_store);
        QVERIFY(QFile::rename(StoreCache::cachedIndex(m_store), beside));
    }
    {
        Opened shipped(m_store);
        QCOMPARE(shipped.index()->sourceFile(), beside);
        QVERIFY(!QFile::exists(StoreCache::cachedIndex(m_store)));
        sameAnswersAsSqlite(shipped.session, m_store);
    }
    {
        SqliteDatabase db = SqliteDatabase::openForWriting(m_store);
        db.exec("DELETE FROM 外商 WHERE rowid % 3 = 0");
    }
    const QByteArray shippedBytes = readAll(beside);
    Opened changed(m_store);
    QCOMPARE(changed.index()->sourceFile(), StoreCache::cachedIndex(m_store));
    sameAnswersAsSqlite(changed.session, m_store);
    QCOMPARE(readAll(beside), shippedBytes);
}

// With no cache to write to, the program works as it did without files.
void TestIndexFiles::cacheThatCannotBeWritten()
{
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("cache"));
    writeAll(blocker, "not a folder");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(blocker));
    {
        Opened opened(m_store);
        QCOMPARE(opened.index()->state(), SearchIndex::State::Ready);
        QVERIFY(!opened.index()->isMapped());
        sameAnswersAsSqlite(opened.session, m_store);
    }
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_cache.path()));
}

using Change = std::function<void(const QString &store)>;
Q_DECLARE_METATYPE(Change)

void TestIndexFiles::changedInPlace_data()
{
    QTest::addColumn<Change>("make");
    QTest::addColumn<Change>("change");
    QTest::addColumn<bool>("changed");
    // Whether the store still matches its files on all but its content.
    QTest::addColumn<bool>("quickMatch");
    // The company name searched for, which the change gives another row.
    QTest::addColumn<QString>("company");

    const Change named(createNamedStore);
    const QString electronics = QStringLiteral("电子");
    QTest::newRow("unchanged, its time touched and put back")
        << named << Change([](const QString &store) {
               keepingTimes(store, [&] {
                   QFile file(store);
                   QVERIFY(file.open(QIODevice::ReadOnly));
                   QVERIFY(file.setFileTime(QDateTime::currentDateTime().addDays(-3),
                                            QFileDevice::FileModificationTime));
               });
           })
        << false << true << electronics;
    for (const auto &[name, how] : std::initializer_list<std::pair<const char *, InPlace>>{
             {"names changed by SQLite, time put back", InPlace::Sqlite},
             {"names changed by SQLite, header and time put back", InPlace::SqliteHeaderKept},
             {"bytes of names changed in place, time put back", InPlace::Bytes}}) {
        QTest::newRow(name) << named
                            << Change([how](const QString &store) { swapNamesInPlace(store, how); })
                            << true << (how != InPlace::Sqlite) << electronics;
    }
    // 示例外商投资企业12有限公司 becomes 示例外商投资公司12有限公司; the first
    // page, which the quick match reads, stays as it was.
    QTest::newRow("Jet file: bytes of a name changed in place, time put back")
        << Change(copyJetFile) << Change([](const QString &store) {
               keepingTimes(store, [&] {
                   replaceBytes(store, jetText(QStringLiteral("企业12有")),
                                jetText(QStringLiteral("公司12有")));
               });
           })
        << true << true << QStringLiteral("企业12有");
}

void TestIndexFiles::changedInPlace()
{
    QFETCH(Change, make);
    QFETCH(Change, change);
    QFETCH(bool, changed);
    QFETCH(bool, quickMatch);
    QFETCH(QString, company);
    const QString store = m_dir->filePath(QStringLiteral("named.dll"));
    make(store);
    const SearchCriteria criteria = byName(company);
    const QString index = StoreCache::cachedIndex(store);
    const QString name = EnterpriseTable::companyName;
    const QString ranks = StoreCache::cachedRanks(store, name);
    std::optional<StoreIdentity> before;
    QStringList answeredBefore;
    {
        Opened made(store);
        QCOMPARE(made.index()->sourceFile(), index);
        QVERIFY(made.session.ranks().ranks(made.connection, name));
        made.connection.waitForIntegrityCheck();
        before = made.connection.storeIdentity();
        answeredBefore = searched(made.session, criteria);
    }
    QVERIFY(before);
    const quint64 indexFile = fileAt(index);
    const quint64 ranksFile = fileAt(ranks);
    QVERIFY(indexFile != 0 && ranksFile != 0);

    change(store);
    if (QTest::currentTestFailed())
        return;
    Opened plain(store, false);
    const QStringList answer = searched(plain.session, criteria);
    const QList<quint32> order =
        nameRanks(ColumnRanks::compute(*plain.connection.database(), EnterpriseTable::name, name));
    QCOMPARE(answer != answeredBefore, changed);
    QVERIFY(plain.connection.storeIdentity()->sameFile(*before));
    QCOMPARE(plain.connection.storeIdentity()->matchesQuickly(*before), quickMatch);

    // The command line: a file only when made from this content.
    {
        Opened commandLine(store, true, false);
        commandLine.connection.waitForIntegrityCheck();
        QCOMPARE(searched(commandLine.session, criteria), answer);
        QCOMPARE(nameRanks(commandLine.session.ranks().ranks(commandLine.connection, name)), order);
        QCOMPARE(commandLine.index()->state(),
                 changed ? SearchIndex::State::Failed : SearchIndex::State::Ready);
    }

    // The program: SQLite's answers as soon as the content is read, whatever
    // the index's thread is doing.
    Connection connection;
    SearchSession session(connection);
    connection.setConnectionString(
        DatabaseLocation::connectionString(store, DatabaseLocation::password));
    connection.open();
    QVERIFY(connection.storeContent().wait());
    QCOMPARE(searched(session, criteria), answer);
    QCOMPARE(nameRanks(session.ranks().ranks(connection, name)), order);
    session.searchIndex()->waitUntilSettled();
    QCOMPARE(session.searchIndex()->state(), SearchIndex::State::Ready);
    QCOMPARE(session.searchIndex()->sourceFile(), index);
    QVERIFY(searchAnsweredInMemory(session, criteria));
    QCOMPARE(searched(session, criteria), answer);
    connection.waitForIntegrityCheck();

    // Written again when, and only when, the content changed.
    QCOMPARE(fileAt(index) != indexFile, changed);
    QCOMPARE(fileAt(ranks) != ranksFile, changed);
}

// A store found whole is not read again in the same state, its content
// included; changed, even with its size, its time and its header put back,
// it is.
void TestIndexFiles::checkOncePerState()
{
    {
        Opened first(m_store, false);
        first.connection.waitForIntegrityCheck();
    }
    // Damage that only the check of every page finds, planted so that the
    // file keeps its size, its time and its header: the record of the clean
    // check was of another content, and the check runs.
    keepingTimes(m_store, [this] { QVERIFY(swapLeafPages(m_store)); });
    {
        Opened same(m_store, false);
        QVERIFY_THROWS_EXCEPTION(QuorvaneError, same.connection.waitForIntegrityCheck());
    }
    // A record of this very content stands, and the check does not run.
    {
        Opened same(m_store, false);
        const std::optional<StoreIdentity> content = same.connection.storeContent().wait();
        QVERIFY(content);
        StoreCache::recordCheckedWhole(m_store, *content);
    }
    {
        Opened same(m_store, false);
        same.connection.waitForIntegrityCheck();
    }
    // Any change of the store: checked again, and the damage found.
    {
        SqliteDatabase db = SqliteDatabase::openForWriting(m_store);
        db.exec("PRAGMA user_version = 7");
    }
    Opened changed(m_store, false);
    QVERIFY_THROWS_EXCEPTION(QuorvaneError, changed.connection.waitForIntegrityCheck());
}

QTEST_GUILESS_MAIN(TestIndexFiles)
#include "tst_indexfiles.moc"
