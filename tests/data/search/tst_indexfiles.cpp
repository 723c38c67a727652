// The search index kept in files: one made from the same state of the store
// is mapped and answers; any other (stale, damaged, of another version, not
// a file) is ignored and built again, and the answers are always SQLite's.
// A file cut short while it is mapped is dropped; nothing at a name of the
// cache holds the program up. So with a store changed in place with its
// size, its time and even its header put back: once its content is read,
// neither its index, nor its ranks, nor the record of its clean check stand.
// Files shipped beside a store answer for a copy of it too (another inode,
// another time), from the first answer on, before they are checked whole.

#include "data/jet/Connection.h"
#include "data/search/ColumnRankCache.h"
#include "data/search/ColumnRanks.h"
#include "data/search/Query.h"
#include "data/search/Search.h"
#include "data/search/SearchIndex.h"
#include "data/search/SearchSession.h"
#include "data/store/DatabaseLocation.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/Parallel.h"
#include "data/store/QuorvaneError.h"
#include "data/store/Sqlite.h"
#include "data/store/StoreCache.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "TestFiles.h"
#include "TestSessions.h"
#include "TestStores.h"

namespace {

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

// Whether this process maps the file: /proc/self/maps names every file
// mapped, by its path.
bool mappedHere(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QStringList lines =
        QString::fromUtf8(readAll(QStringLiteral("/proc/self/maps"))).split(QLatin1Char('\n'));
    return std::any_of(lines.begin(), lines.end(), [&](const QString &line) {
        return !canonical.isEmpty() && line.endsWith(QLatin1Char(' ') + canonical);
    });
}

// Ends the test program when what it watches over takes longer than a
// limit: a pipe opened for reading would wait for ever, and the test with it.
class Watchdog final
{
public:
    explicit Watchdog(const char *what)
        : m_what(what), m_thread([this] {
              std::unique_lock lock(m_mutex);
              if (!m_ended.wait_for(lock, std::chrono::seconds(60), [this] { return m_over; }))
                  qFatal("%s: still waiting after a minute", m_what.constData());
          })
    {}
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_over = true;
        }
        m_ended.notify_all();
        m_thread.join();
    }

private:
    QByteArray m_what;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_over = false;
    std::thread m_thread;
};

// A socket bound at path, left there when the test's end of it is closed.
void plantSocket(const QString &path)
{
    // A socket's address holds about a hundred bytes: bound by the name
    // alone, from its folder.
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(QFileInfo(path).path()));
    const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, name.constData(), sizeof address.sun_path - 1);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    ::close(fd);
    QVERIFY(QDir::setCurrent(before));
    QCOMPARE(bound, 0);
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
    void shippedFilesOfACopy_data();
    void shippedFilesOfACopy();
    void checkedWholeAfterTheFirstAnswer();
    void quitDuringBackgroundWork_data();
    void quitDuringBackgroundWork();
    void cacheThatCannotBeWritten();
    void changedInPlace_data();
    void changedInPlace();
    void checkOncePerState();
    void cutShortWhileInUse_data();
    void cutShortWhileInUse();
    void specialFilesAtCacheNames_data();
    void specialFilesAtCacheNames();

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

// Ships the index and the ranks of the company names beside the store, as
// `quorvane-cli index --beside --ranks` leaves them: made by the program,
// then moved out of the cache.
void shipBeside(const QString &store)
{
    const QString name = EnterpriseTable::companyName;
    {
        Opened made(store);
        QVERIFY(made.session.ranks().ranks(made.connection, name));
    }
    QVERIFY(QFile::rename(StoreCache::cachedIndex(store), StoreCache::indexBeside(store)));
    QVERIFY(
        QFile::rename(StoreCache::cachedRanks(store, name), StoreCache::ranksBeside(store, name)));
    QDir(StoreCache::folder()).removeRecursively();
}

// Copies the store and the files beside it to another folder, as an
// installer does: other inodes, and a time of its own.
QString copiedWithFiles(const QString &store, const QString &dir)
{
    const QString copy = dir + QStringLiteral("/zoradu.dll");
    const QString name = EnterpriseTable::companyName;
    const QDateTime later = QDateTime::currentDateTime().addDays(2);
    for (const auto &[from, to] : std::initializer_list<std::pair<QString, QString>>{
             {store, copy},
             {StoreCache::indexBeside(store), StoreCache::indexBeside(copy)},
             {StoreCache::ranksBeside(store, name), StoreCache::ranksBeside(copy, name)}}) {
        if (!QFile::copy(from, to))
            return {};
        QFile file(to);
        if (!file.open(QIODevice::ReadWrite) ||
            !file.setFileTime(later, QFileDevice::FileModificationTime))
            return {};
    }
    return copy;
}

using Install = std::function<QString(const QString &store, const QString &dir)>;
Q_DECLARE_METATYPE(Install)

void TestIndexFiles::shippedFilesOfACopy_data()
{
    QTest::addColumn<Install>("install");
    // Whether the store's content is still that of the files.
    QTest::addColumn<bool>("sameContent");
    QTest::newRow("first start") << Install([](const QString &store, const QString &) {
        return store;
    }) << true;
    QTest::newRow("copied: another inode and time") << Install(copiedWithFiles) << true;
    QTest::newRow("copied, then its names changed in place, size, header and time kept")
        << Install([](const QString &store, const QString &dir) {
               const QString copy = copiedWithFiles(store, dir);
               swapNamesInPlace(copy, InPlace::Bytes);
               return copy;
           })
        << false;
}

// The files shipped beside a store stand for what it holds, wherever it
// lies: the first start answers from them and sorts by them, and so does a
// copy of the store with other inodes and times, writing nothing to the
// cache; a store whose content changed is not answered from them once its
// content is read, nor sorted by them.
void TestIndexFiles::shippedFilesOfACopy()
{
    QFETCH(Install, install);
    QFETCH(bool, sameContent);
    const QString made = m_dir->filePath(QStringLiteral("made.dll"));
    createNamedStore(made);
    shipBeside(made);
    if (QTest::currentTestFailed())
        return;
    QTemporaryDir target;
    const QString store = install(made, target.path());
    QVERIFY(!store.isEmpty());
    const QString name = EnterpriseTable::companyName;
    const SearchCriteria criteria = byName(QStringLiteral("电子"));

    Opened plain(store, false);
    const QStringList answer = searched(plain.session, criteria);
    const QList<quint32> order =
        nameRanks(ColumnRanks::compute(*plain.connection.database(), EnterpriseTable::name, name));

    Opened opened(store);
    QCOMPARE(opened.index()->sourceFile(),
             sameContent ? StoreCache::indexBeside(store) : StoreCache::cachedIndex(store));
    QVERIFY(searchAnsweredInMemory(opened.session, criteria));
    QCOMPARE(searched(opened.session, criteria), answer);
    QCOMPARE(nameRanks(opened.session.ranks().ranks(opened.connection, name)), order);
    QCOMPARE(QFile::exists(StoreCache::cachedIndex(store)), !sameContent);
    QCOMPARE(QFile::exists(StoreCache::cachedRanks(store, name)), !sameContent);
}

// A cold start answers at once: the file beside the store is in use before
// it is checked whole; that check runs after, in the background, once, and
// its clean result is recorded, so the next start skips it. A part damaged
// after that is found by the search that reads it: the file is dropped,
// SQLite answers, and the index is built and written to the cache again.
void TestIndexFiles::checkedWholeAfterTheFirstAnswer()
{
    shipBeside(m_store);
    if (QTest::currentTestFailed())
        return;
    const QString beside = StoreCache::indexBeside(m_store);
    std::mutex mutex;
    std::condition_variable answered;
    bool firstAnswer = false;
    bool checkedBeforeTheAnswer = false;
    int wholeChecks = 0;
    SearchIndex::setReadingHook([&](SearchIndex::Reading reading, const QString &) {
        if (reading != SearchIndex::Reading::WholeCheck)
            return;
        std::unique_lock lock(mutex);
        ++wholeChecks;
        // Held until the first search has been answered; a check that
        // the answer waits for goes on after a while, and is told.
        if (!answered.wait_for(lock, std::chrono::seconds(10), [&] { return firstAnswer; }))
            checkedBeforeTheAnswer = true;
    });
    const auto unhook = qScopeGuard([] { SearchIndex::setReadingHook({}); });
    Opened plain(m_store, false);
    const SearchCriteria criteria = someCriteria().front();
    {
        Connection connection;
        SearchSession session(connection);
        connection.setConnectionString(
            DatabaseLocation::connectionString(m_store, DatabaseLocation::password));
        connection.open();
        QCOMPARE(session.searchIndex()->waitUntilBuilt(), SearchIndex::State::Ready);
        QCOMPARE(session.searchIndex()->sourceFile(), beside);
        QVERIFY(searchAnsweredInMemory(session, criteria));
        QCOMPARE(searched(session, criteria), searched(plain.session, criteria));
        {
            std::lock_guard lock(mutex);
            firstAnswer = true;
        }
        answered.notify_all();
        session.searchIndex()->waitUntilSettled();
        QCOMPARE(session.searchIndex()->sourceFile(), beside);
    }
    QVERIFY(!checkedBeforeTheAnswer);
    QCOMPARE(wholeChecks, 1);
    QVERIFY(QFile::exists(StoreCache::cachedCheckRecord(beside)));
    {
        Opened again(m_store);
        QCOMPARE(again.index()->sourceFile(), beside);
        sameAnswersAsSqlite(again.session, m_store);
    }
    QCOMPARE(wholeChecks, 1);

    // The last part, of the address's text, damaged: the head and so the
    // record of the check still stand.
    flipByte(beside, -1);
    SearchCriteria address;
    address.address = QStringLiteral("路");
    Opened damaged(m_store);
    QCOMPARE(damaged.index()->sourceFile(), beside);
    QCOMPARE(searched(damaged.session, address), searched(plain.session, address));
    damaged.index()->waitUntilSettled();
    QCOMPARE(wholeChecks, 1);
    QCOMPARE(damaged.index()->sourceFile(), StoreCache::cachedIndex(m_store));
    QVERIFY(searchAnsweredInMemory(damaged.session, address));
    QCOMPARE(searched(damaged.session, address), searched(plain.session, address));
    sameAnswersAsSqlite(damaged.session, m_store);
}

// When the program is closed meanwhile, relative to its start.
enum class Quit { AtOnce, RanksBeingPrepared };
Q_DECLARE_METATYPE(Quit)

void TestIndexFiles::quitDuringBackgroundWork_data()
{
    QTest::addColumn<Quit>("quit");
    // The content being read, the index being built and written, the pages
    // checked: whichever is at work when the session and connection go.
    QTest::newRow("at once") << Quit::AtOnce;
    QTest::newRow("while a column's ranks are prepared") << Quit::RanksBeingPrepared;
}

// Closed during any background work, the program leaves in the cache only
// whole files of its own names, never a part of one nor a temporary file;
// what it left is used by the next start.
void TestIndexFiles::quitDuringBackgroundWork()
{
    QFETCH(Quit, quit);
    QTemporaryDir large;
    const QString store = createNumberedStore(large.path(), 70000);
    const QString column = EnterpriseTable::companyName;
    std::atomic<bool> atColumn{false};
    ColumnRankCache::setHooks({}, [&](const QString &, const std::atomic<bool> &giveUp) {
        atColumn = true;
        atColumn.notify_all();
        giveUp.wait(false);
    });
    const auto unhook = qScopeGuard([] { ColumnRankCache::setHooks({}, {}); });
    {
        Connection connection;
        SearchSession session(connection);
        connection.setConnectionString(
            DatabaseLocation::connectionString(store, DatabaseLocation::password));
        connection.open();
        if (quit == Quit::RanksBeingPrepared) {
            session.searchIndex()->waitUntilSettled();
            session.ranks().prepare(connection, {column});
            atColumn.wait(false);
        }
    }
    const QDir cache(StoreCache::folder());
    for (const QString &name :
         cache.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        QVERIFY2(name.endsWith(QStringLiteral(".quorvane-index")) ||
                     name.endsWith(QStringLiteral(".checked")),
                 qPrintable(name));
    }
    QVERIFY(!QFile::exists(StoreCache::cachedRanks(store, column)));
    if (QFile::exists(StoreCache::cachedIndex(store))) {
        Opened next(store);
        QCOMPARE(next.index()->sourceFile(), StoreCache::cachedIndex(store));
    }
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

Q_DECLARE_METATYPE(SearchIndex::Reading)
Q_DECLARE_METATYPE(Cut)

void TestIndexFiles::cutShortWhileInUse_data()
{
    QTest::addColumn<SearchIndex::Reading>("when");
    // Whether the index may be built, as in the window; not so on the
    // command line, which maps a file and checks each part before use.
    QTest::addColumn<bool>("build");
    QTest::addColumn<Cut>("cut");
    // Whether the store is large enough for a search of three blocks, on
    // three threads, each guarding its own reads.
    QTest::addColumn<bool>("blocks");
    const struct
    {
        const char *name;
        SearchIndex::Reading when;
        bool build;
    } readers[] = {{"during a search", SearchIndex::Reading::Search, true},
                   {"during the check whole", SearchIndex::Reading::WholeCheck, true},
                   {"during a search of the command line", SearchIndex::Reading::Search, false}};
    const std::pair<const char *, Cut> cuts[] = {
        {"to 0", Cut::ToZero}, {"to half", Cut::ToHalf}, {"just past the head", Cut::PastTheHead}};
    for (const auto &reader : readers) {
        for (const auto &[cutName, cut] : cuts)
            QTest::addRow("%s, %s", reader.name, cutName)
                << reader.when << reader.build << cut << false;
    }
    for (const auto &[cutName, cut] : cuts) {
        QTest::addRow("during a search of three blocks on three threads, %s", cutName)
            << SearchIndex::Reading::Search << true << cut << true;
    }
}

// Another process cuts the mapped file short (a test hook does it where the
// file is about to be read): reading a page past its new end raises SIGBUS.
// The program carries on, the search in progress is answered by SQLite, and
// the file is dropped: neither mapped nor read nor written again, the index
// built again in memory where it may be built.
void TestIndexFiles::cutShortWhileInUse()
{
    QFETCH(SearchIndex::Reading, when);
    QFETCH(bool, build);
    QFETCH(Cut, cut);
    QFETCH(bool, blocks);
    QTemporaryDir large;
    const QString store = blocks ? createNumberedStore(large.path(), 70000) : m_store;
    if (blocks)
        Parallel::setThreadCount(3);
    const auto oneThreadPerCore = qScopeGuard([] { Parallel::setThreadCount(0); });
    const QString cached = StoreCache::cachedIndex(store);
    {
        Opened made(store);
        QVERIFY(made.index()->isMapped());
    }
    const qint64 size = cutLength(cached, cut);
    std::atomic<bool> cutShort{false};
    std::atomic<bool> cutFailed{false};
    std::atomic<int> readsAfter{0};
    SearchIndex::setReadingHook([&](SearchIndex::Reading reading, const QString &file) {
        if (cutShort) {
            ++readsAfter;
        } else if (reading == when && file == cached) {
            cutFailed = !QFile(file).resize(size);
            cutShort = true;
        }
    });
    const auto unhook = qScopeGuard([] { SearchIndex::setReadingHook({}); });

    Opened opened(store, true, build);
    QVERIFY(!cutFailed);
    if (when == SearchIndex::Reading::Search) {
        QVERIFY(opened.index()->isMapped());
        QVERIFY(mappedHere(cached));
    }
    // The first search is cut short: on the large store it reads a column
    // of text alone, whose blocks the threads share.
    SearchCriteria companies;
    companies.companyName = QStringLiteral("司1");
    const QList<SearchCriteria> searches = QList{companies} + someCriteria();
    Opened plain(store, false);
    for (const SearchCriteria &criteria : searches)
        QCOMPARE(searched(opened.session, criteria), searched(plain.session, criteria));
    QVERIFY(cutShort);

    opened.index()->waitUntilSettled();
    QCOMPARE(opened.index()->state(),
             build ? SearchIndex::State::Ready : SearchIndex::State::Failed);
    QVERIFY(!opened.index()->isMapped());
    QVERIFY(opened.index()->sourceFile().isEmpty());
    QVERIFY(!mappedHere(cached));
    if (build)
        sameAnswersAsSqlite(opened.session, store);
    for (const SearchCriteria &criteria : searches)
        QCOMPARE(searched(opened.session, criteria), searched(plain.session, criteria));
    QCOMPARE(readsAfter.load(), 0);
    QCOMPARE(QFileInfo(cached).size(), size);
}

// Which name of the cache (or beside the store) a thing is put at.
enum class CacheName { IndexBeside, CachedIndex, Ranks, CheckRecord };
// The same type as Change, declared to the meta-type system above.
using Plant = std::function<void(const QString &path)>;
Q_DECLARE_METATYPE(CacheName)

void TestIndexFiles::specialFilesAtCacheNames_data()
{
    QTest::addColumn<CacheName>("name");
    QTest::addColumn<Plant>("plant");
    const std::pair<const char *, CacheName> names[] = {
        {"index beside the store", CacheName::IndexBeside},
        {"index in the cache", CacheName::CachedIndex},
        {"ranks", CacheName::Ranks},
        {"record of the check", CacheName::CheckRecord}};
    const std::pair<const char *, Plant> things[] = {
        {"a pipe",
         [](const QString &path) {
             QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
         }},
        {"a folder", [](const QString &path) { QVERIFY(QDir().mkdir(path)); }},
        {"a socket", plantSocket},
        {"a link to /dev/null",
         [](const QString &path) { QVERIFY(QFile::link(QStringLiteral("/dev/null"), path)); }},
    };
    for (const auto &[name, at] : names) {
        for (const auto &[thing, plant] : things)
            QTest::addRow("%s at the %s", thing, name) << at << plant;
    }
}

// Whatever is at a name the program reads from the cache or beside the
// store, the store opens, the index, the ranks and the check are made
// without waiting on it, and the answers are SQLite's. Nothing is written
// through a link.
void TestIndexFiles::specialFilesAtCacheNames()
{
    QFETCH(CacheName, name);
    QFETCH(Plant, plant);
    const QString column = EnterpriseTable::province;
    const QString path = name == CacheName::IndexBeside   ? StoreCache::indexBeside(m_store)
                         : name == CacheName::CachedIndex ? StoreCache::cachedIndex(m_store)
                         : name == CacheName::Ranks       ? StoreCache::cachedRanks(m_store, column)
                                                          : StoreCache::cachedCheckRecord(m_store);
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    plant(path);
    if (QTest::currentTestFailed())
        return;
    {
        const Watchdog watchdog(QTest::currentDataTag());
        Opened opened(m_store);
        opened.connection.waitForIntegrityCheck();
        const std::shared_ptr<const ColumnRanks> ranks =
            opened.session.ranks().ranks(opened.connection, column);
        QVERIFY(ranks);
        QCOMPARE(ranks->rowCount(), 300);
        sameAnswersAsSqlite(opened.session, m_store);
    }
    struct stat null
    {};
    QCOMPARE(::stat("/dev/null", &null), 0);
    QVERIFY(S_ISCHR(null.st_mode));
}

QTEST_GUILESS_MAIN(TestIndexFiles)
#include "tst_indexfiles.moc"
