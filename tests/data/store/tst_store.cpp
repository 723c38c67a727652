// The connection string, and opening the enterprise store: strictly for
// reading, and with a clear message naming the file for every kind of bad file.

#include "TestStores.h"
#include "data/jet/Connection.h"
#include "data/jet/OpenStore.h"
#include "data/search/Query.h"
#include "data/search/Search.h"
#include "data/search/SearchSession.h"
#include "data/store/ConnectionString.h"
#include "data/store/DatabaseLocation.h"
#include "data/store/EnterpriseStore.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/OutputFile.h"
#include "data/store/QuorvaneError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns the SHA-256 of the whole file, or an empty array when it cannot be opened. Two missing
// files therefore hash alike, so the "missing" row of badFile still passes its before-and-after
// comparison.
QByteArray fileHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// Replaces the file's content with the given bytes. A failed QVERIFY here returns only from this
// helper: the failure is recorded and the calling test goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Gives an empty array both for an empty file and for one that cannot be opened; callers that
// compare content cannot tell the two apart.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Builds a 4096-byte header with the 16-byte signature at offset 4 and a version byte at 0x14.
// detect_data maps version 0 to Jet3 and 1 to Jet4, and version 2 with the ACE signature to Accdb.
QByteArray jetHeader(char version)
{
    QByteArray header(4096, '\0');
    header[1] = 1;
    // The explicit length 16 keeps the trailing NUL of the signature; without the length, the
    // literal would stop at that NUL.
    header.replace(4, 16, QByteArray("Standard Jet DB\0", 16));
    header[0x14] = version;
    return header;
}

// Builds the string with the program's own password, so every test opens a store just as the
// program would.
QString connectionStringFor(const QString &path)
{
    return DatabaseLocation::connectionString(path, DatabaseLocation::password);
}

// Hidden and system entries are listed too, so any file a connection leaves beside the store shows
// up when two listings are compared, dotted names included.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                               QDir::NoDotAndDotDot);
}

// Runs a search over the whole table, reading every row.
qint64 searchAll(SearchSession &session)
{
    // The query reads through the session's connection; this is the same connection the search
    // opens if it is not yet connected.
    Query rows(&session.connection());
    SearchCriteria criteria;
    // The stores made by createPagedStore are expected to match this criterion on every row:
    // readOnlyAndLeavesNothingBeside expects 50 for a store made with 50.
    criteria.businessScope = QStringLiteral("software");
    const std::optional<qint64> total = runSearch(session, rows, criteria);
    // Each row's company name is read so that pages behind the count are actually touched; damage
    // lying in later rows then surfaces here and not only in the count.
    for (rows.first(); !rows.eof(); rows.next())
        rows.fieldText(EnterpriseTable::companyName);
    // -1 stands for a search that returned no count.
    return total.value_or(-1);
}

// exitCode -1 means the shell did not run, or did not end normally within the wait; error then
// holds a message meant to be printed.
struct SqliteShell
{
    int exitCode = -1;
    QByteArray error;
};

// Runs statements on the store in the sqlite3 shell, which gives up at once
// on a locked file.
SqliteShell sqliteShell(const QString &path, const QByteArray &sql)
{
    QProcess shell;
    // The -cmd option runs ".timeout 0" before the statement argument, so a lock another process
    // holds makes the statement fail at once and report "locked", instead of waiting.
    shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-cmd"), QStringLiteral(".timeout 0"),
                                            path, QString::fromUtf8(sql)});
    // The shell gets 30 seconds; a timeout, a crash or a missing program all give -1.
    if (!shell.waitForFinished(30000) || shell.exitStatus() != QProcess::NormalExit)
        return {-1, "the sqlite3 shell (scripts/setup.sh installs it) did not run"};
    return {shell.exitCode(), shell.readAllStandardError()};
}

} // namespace

using FileMaker = std::function<void(const QString &path)>;
// QTest data columns need a registered metatype, so the std::function that makes each file can be
// carried in a row.
Q_DECLARE_METATYPE(FileMaker)

class TestStore final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseConnectionString_data();
    void parseConnectionString();
    void malformedConnectionString_data();
    void malformedConnectionString();
    void builtConnectionString();
    void builtConnectionStringRoundTrips_data();
    void builtConnectionStringRoundTrips();

    void detect_data();
    void detect();
    void fifoIsNamed();
    void outputTarget_data();
    void outputTarget();
    void temporaryLeftovers();

    void badFile_data();
    void badFile();
    void corruptedPagesFailOnSearch();
    void randomDamageNeverCrashes();

    void readOnlyAndLeavesNothingBeside_data();
    void readOnlyAndLeavesNothingBeside();
    void unfinishedOrDamagedStoreIsRefused_data();
    void unfinishedOrDamagedStoreIsRefused();
    void resultIsSnapshot_data();
    void resultIsSnapshot();
    void connectionChecksProviderAndSource();
    void connectionRetriesAfterFailure();
};

// Each row gives a text, a key and the value that parsing must give for that key; the test also
// checks that a key absent from every row is reported absent.
void TestStore::parseConnectionString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    // The template string is built from a Windows path, so the four pairs it holds are read back
    // from the program's own form.
    const QString jet = connectionStringFor(QStringLiteral("C:\\Windows\\system32\\zoradu.dll"));
    QTest::newRow("template: provider") << jet << "Provider"
                                        << "Microsoft.Jet.OLEDB.4.0";
    QTest::newRow("template: source") << jet << "Data Source"
                                      << "C:\\Windows\\system32\\zoradu.dll";
    QTest::newRow("template: password") << jet << "Jet OLEDB:Database Password"
                                        << "5B740173503705ECA";
    QTest::newRow("template: security") << jet << "Persist Security Info"
                                        << "False";
    QTest::newRow("keys ignore case") << "DATA SOURCE=a.mdb"
                                      << "data source"
                                      << "a.mdb";
    // Blanks around the key and the value are dropped, but the blank inside "a b.mdb" is kept.
    QTest::newRow("blanks around") << "  Data Source =  a b.mdb  ;"
                                   << "Data Source"
                                   << "a b.mdb";
    // Inside quotes a semicolon belongs to the value, and parsing resumes at the next pair.
    QTest::newRow("double quotes") << "Data Source=\"a;b.mdb\";X=1"
                                   << "Data Source"
                                   << "a;b.mdb";
    QTest::newRow("single quotes") << "Data Source='a;b.mdb'"
                                   << "Data Source"
                                   << "a;b.mdb";
    // A doubled quote inside a quoted value stands for one quote: "a""b" gives a"b.
    QTest::newRow("doubled quote") << "Data Source=\"a\"\"b\""
                                   << "Data Source"
                                   << "a\"b";
    QTest::newRow("other quote inside") << "Data Source=\"O'Neil\""
                                        << "Data Source"
                                        << "O'Neil";
    // A quote that does not open the value is an ordinary character.
    QTest::newRow("quote inside plain value") << "Data Source=O'Neil.mdb"
                                              << "Data Source"
                                              << "O'Neil.mdb";
    // Empty pairs between semicolons are skipped rather than refused.
    QTest::newRow("empty pairs") << ";;Data Source=a;;"
                                 << "Data Source"
                                 << "a";
    QTest::newRow("empty value") << "Data Source=;X=1"
                                 << "Data Source"
                                 << "";
    // Keys match without regard to case, so the later "data source=b" replaces "Data Source=a".
    QTest::newRow("last one wins") << "Data Source=a;data source=b"
                                   << "Data Source"
                                   << "b";
    // In "a==b=c" the doubled = inside the key stands for one =, and the first single = splits the
    // pair, giving the key "a=b" and the value "c".
    QTest::newRow("doubled = in key") << "a==b=c"
                                      << "a=b"
                                      << "c";
    // Only the first = splits the pair; any later = belongs to the value.
    QTest::newRow("= in value") << "k=a=b"
                                << "k"
                                << "a=b";
}

void TestStore::parseConnectionString()
{
    QFETCH(QString, text);
    QFETCH(QString, key);
    QFETCH(QString, value);
    const ConnectionString parsed = ConnectionString::parse(text);
    QVERIFY(parsed.contains(key));
    QCOMPARE(parsed.value(key), value);
    // No row contains "User ID", so contains must not report a key that was never given.
    QVERIFY(!parsed.contains(QStringLiteral("User ID")));
}

// Every row must make parse throw QuorvaneError rather than return a partial result.
void TestStore::malformedConnectionString_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("no =") << "Provider";
    // A pair without = is refused even when a valid pair follows it; it is not skipped.
    QTest::newRow("no = before ;") << "Provider;Data Source=a";
    QTest::newRow("no key") << "=a";
    QTest::newRow("open quote") << "Data Source=\"a;b";
    // After a closing quote only blanks or a semicolon may follow; the "b" here makes the text
    // malformed.
    QTest::newRow("text after quote") << "Data Source=\"a\"b";
}

void TestStore::malformedConnectionString()
{
    QFETCH(QString, text);
    QVERIFY_THROWS_EXCEPTION(QuorvaneError, ConnectionString::parse(text));
}

// The exact built form: Provider, Data Source, Persist Security Info and the password, in that
// order and joined with semicolons.
void TestStore::builtConnectionString()
{
    QCOMPARE(connectionStringFor(QStringLiteral("C:\\WINDOWS\\system32\\zoradu.dll")),
             QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\\WINDOWS\\system32\\"
                            "zoradu.dll;Persist Security Info=False;Jet OLEDB:Database "
                            "Paxbzwmk=3B5A7J5I8Q90G20T5"));
    // A %1 in the path is not mistaken for the password's place.
    QCOMPARE(ConnectionString::parse(connectionStringFor(QStringLiteral("/d%1/%2.db")))
                 .value(QStringLiteral("Data Source")),
             QStringLiteral("/d%1/%2.db"));
    // The program's default store path ends in the same file name the tests use.
    QVERIFY(DatabaseLocation::databasePath().endsWith(QStringLiteral("zoradu.dll")));
}

// Each path needs quoting or escaping in the built string: a semicolon, both kinds of quote, a
// leading quote, leading and trailing blanks, an equals sign.
void TestStore::builtConnectionStringRoundTrips_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("semicolon") << "/tmp/a;b/zoradu.dll";
    QTest::newRow("both quotes") << "/tmp/O'Neil \"x\";/zoradu.dll";
    // A path that begins with a quote must not be read back as a quoted value that drops its
    // quotes.
    QTest::newRow("leading quote") << "\"quoted\"";
    // Parsing trims blanks, so the built string has to quote this path for " /tmp/x.db " to
    // survive whole.
    QTest::newRow("leading blank") << " /tmp/x.db ";
    QTest::newRow("equals") << "/tmp/a=b.db";
}

void TestStore::builtConnectionStringRoundTrips()
{
    // Whatever the path, the built string names that same file.
    QFETCH(QString, path);
    const ConnectionString parsed = ConnectionString::parse(connectionStringFor(path));
    QCOMPARE(parsed.value(QStringLiteral("Data Source")), path);
    QCOMPARE(parsed.value(QStringLiteral("Jet OLEDB:Database Password")),
             DatabaseLocation::password);
}

// Each row is a file content and the kind detectDatabaseFile must report; the kind comes from the
// leading bytes alone.
void TestStore::detect_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<DatabaseFileKind>("kind");
    // A zero-length file is its own kind, told apart from a file that is not a database.
    QTest::newRow("empty") << QByteArray() << DatabaseFileKind::Empty;
    // The length 19 keeps the NUL after "SQLite format 3"; the bytes after it do not change the
    // kind.
    QTest::newRow("sqlite") << QByteArray("SQLite format 3\0abc", 19) << DatabaseFileKind::Sqlite;
    QTest::newRow("jet 4") << jetHeader(1) << DatabaseFileKind::Jet4;
    QTest::newRow("jet 3") << jetHeader(0) << DatabaseFileKind::Jet3;
    QTest::newRow("text") << QByteArray("Provider=Microsoft.Jet.OLEDB.4.0\n")
                          << DatabaseFileKind::NotADatabase;
    // The signature sits at offset 0 here instead of 4, so it must not be recognised.
    QTest::newRow("jet name not at 4")
        << QByteArray("Standard Jet DB and more bytes here") << DatabaseFileKind::NotADatabase;
    QByteArray ace = jetHeader(2);
    ace.replace(4, 16, QByteArray("Standard ACE DB\0", 16));
    QTest::newRow("accdb") << ace << DatabaseFileKind::Accdb;
}

void TestStore::detect()
{
    QFETCH(QByteArray, content);
    QFETCH(DatabaseFileKind, kind);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("zoradu.dll"));
    // Before anything is written the path does not exist, and detection reports Missing rather
    // than throwing.
    QCOMPARE(detectDatabaseFile(path), DatabaseFileKind::Missing);
    writeFile(path, content);
    QCOMPARE(detectDatabaseFile(path), kind);
    // A directory is NotAFile, whatever its contents.
    QCOMPARE(detectDatabaseFile(dir.path()), DatabaseFileKind::NotAFile);
}

// Never opened: reading a FIFO would wait for a writer for ever.
void TestStore::fifoIsNamed()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("zoradu.dll"));
    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    // The FIFO is classified from its file type, so detection returns without blocking on a read.
    QCOMPARE(detectDatabaseFile(path), DatabaseFileKind::NotAFile);
    Connection connection;
    SearchSession session{connection};
    connection.setConnectionString(connectionStringFor(path));
    try {
        connection.open();
        QFAIL("opened a FIFO");
    } catch (const QuorvaneError &error) {
        // The message names the full path and says the file is a named pipe.
        QCOMPARE(error.message(),
                 QStringLiteral("“%1”不是数据库文件，而是一个命名管道（FIFO）").arg(path));
    }
}

// Whatever writes a file (an export, a conversion, a report) asks first;
// the database it reads must come out untouched whatever the spelling.
void TestStore::outputTarget_data()
{
    QTest::addColumn<QString>("target"); // in the test's folder, which holds the store db.dll
    QTest::addColumn<FileMaker>("make");
    QTest::addColumn<QString>("refusal"); // empty: allowed

    // Leaves the target absent, so the check sees a new name.
    const FileMaker nothing = [](const QString &) {};
    const QString database = QStringLiteral("它就是正在读取的数据库文件");
    QTest::newRow("new name") << "new.csv" << nothing << "";
    QTest::newRow("existing regular file")
        << "old.csv" << FileMaker([](const QString &p) { writeFile(p, "x"); }) << "";
    QTest::newRow("the database") << "db.dll" << nothing << database;
    QTest::newRow("the database by another spelling")
        << "sub/../db.dll"
        << FileMaker([](const QString &p) { QDir().mkpath(QFileInfo(p).path() + "/../sub"); })
        << database;
    // A hard link is the same file under another name, so the check has to compare the file
    // itself, not its name.
    QTest::newRow("a hard link to the database") << "hard.dll" << FileMaker([](const QString &p) {
        QVERIFY(::link(QFile::encodeName(QFileInfo(p).path() + "/db.dll"), QFile::encodeName(p)) ==
                0);
    }) << database;
    // The link target "db.dll" is relative, so it resolves inside the link's own folder, to the
    // store.
    QTest::newRow("a symbolic link to the database")
        << "soft.dll"
        << FileMaker([](const QString &p) { QVERIFY(QFile::link(QStringLiteral("db.dll"), p)); })
        << database;
    QTest::newRow("a directory") << "folder"
                                 << FileMaker([](const QString &p) { QDir().mkpath(p); })
                                 << "它不是普通文件，而是一个目录";
    QTest::newRow("a fifo") << "pipe" << FileMaker([](const QString &p) {
        QVERIFY(::mkfifo(QFile::encodeName(p), 0600) == 0);
    }) << "它不是普通文件，而是一个命名管道（FIFO）";
    // The link resolves to /dev/null, a character device, so it is refused for what it points to
    // and not as a link.
    QTest::newRow("a link to /dev/null") << "null" << FileMaker([](const QString &p) {
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), p));
    }) << "它不是普通文件，而是一个字符设备";
}

void TestStore::outputTarget()
{
    QFETCH(QString, target);
    QFETCH(FileMaker, make);
    QFETCH(QString, refusal);

    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("db.dll"));
    // The store is made and opened before the check, so in every row the database is a file that
    // is being read.
    createPagedStore(store, 3);
    const QString path = dir.filePath(target);
    make(path);
    Connection connection;
    SearchSession session{connection};
    connection.setConnectionString(connectionStringFor(store));
    connection.open();
    QString message;
    try {
        // Called without a list of other files, so only what the open connection reads counts as
        // the database.
        OutputFile::check(path);
    } catch (const QuorvaneError &error) {
        message = error.message();
    }
    if (refusal.isEmpty()) {
        // An allowed target throws nothing, so the message stays empty.
        QCOMPARE(message, QString());
    } else {
        QVERIFY2(message.contains(refusal), qPrintable(message));
        // Every refusal begins with the same prefix naming the full target path, before the
        // reason.
        QVERIFY2(message.startsWith(QStringLiteral("不能写入文件“%1”").arg(path)),
                 qPrintable(message));
    }
    // Refused also as a file being read that no connection holds, and
    // allowed again once the connection has closed.
    connection.close();
    // Only the rows refused because the target is the database are tried again; directories, FIFOs
    // and devices stay refused either way.
    if (refusal.contains(QStringLiteral("数据库"))) {
        // The second argument lists files being read; naming the store there refuses the target
        // with no connection open.
        QVERIFY_THROWS_EXCEPTION(QuorvaneError, OutputFile::check(path, {store}));
        // With the connection closed and no list, the same target passes; a throw here would fail
        // the test.
        OutputFile::check(path);
    }
}

// A temporary file is named to fit however long its target's name, and a
// later run removes what a killed one left, never a file still held.
void TestStore::temporaryLeftovers()
{
    QTemporaryDir dir;
    // 240 ASCII bytes, three UTF-8 bytes for the CJK character and 12 for ".converting-" already
    // make 255 bytes, so the temporary name can fit only if the prefix is shortened.
    const QString prefix = QString(240, QLatin1Char('n')) + QStringLiteral("名.converting-");
    {
        OutputFile::Temporary held(dir.path(), prefix, {});
        QVERIFY(QFileInfo(held.fileName()).exists());
        // 255 bytes is the usual limit for one file name on Linux file systems.
        QVERIFY(QFile::encodeName(QFileInfo(held.fileName()).fileName()).size() <= 255);
        // A killed run: the file stays, nobody holds it.
        const QString left = QFileInfo(held.fileName()).path() + QStringLiteral("/") +
                             QFileInfo(held.fileName())
                                 .fileName()
                                 .left(QFileInfo(held.fileName()).fileName().size() - 6) +
                             QStringLiteral("abc123");
        writeFile(left, "left");
        // Same suffix but a different prefix, so it belongs to no run of this prefix and must
        // survive.
        const QString stranger = dir.filePath(QStringLiteral("other.converting-abc123"));
        writeFile(stranger, "not ours");
        // The held file is still open in this process and must be kept; only the unheld file of
        // the same prefix goes.
        OutputFile::Temporary::removeLeftovers(dir.path(), prefix, {});
        QVERIFY(QFileInfo::exists(held.fileName()));
        QVERIFY(!QFileInfo::exists(left));
        QVERIFY(QFileInfo::exists(stranger));
    }
    // Gone with its run.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"other.converting-abc123"});
}

// Each row makes one kind of bad file and names a fragment the error message must contain.
void TestStore::badFile_data()
{
    QTest::addColumn<FileMaker>("make");
    QTest::addColumn<QString>("cause");

    const auto add = [](const char *name, FileMaker make, const char *cause) {
        QTest::newRow(name) << make << QString::fromUtf8(cause);
    };
    add(
        "missing", [](const QString &) {}, "找不到");
    add(
        "empty", [](const QString &p) { writeFile(p, {}); }, "空文件");
    add(
        "text", [](const QString &p) { writeFile(p, "企业代码,省份\nE1,广东\n"); }, "不是数据库");
    // The fixed seed 7 gives the same 8192 bytes on every run, so a failure can be reproduced.
    add(
        "random bytes",
        [](const QString &p) {
            QByteArray bytes(8192, '\0');
            QRandomGenerator gen(7);
            for (char &b : bytes)
                b = char(gen.bounded(256));
            writeFile(p, bytes);
        },
        "不是数据库");
    add(
        "sqlite header only",
        [](const QString &p) {
            // A real SQLite signature followed by 20 bytes of 0x01: detected as SQLite, yet far
            // too short to be a whole store.
            writeFile(p, QByteArray("SQLite format 3\0", 16) + QByteArray(20, '\x01'));
        },
        "已损坏");
    add(
        "truncated",
        [](const QString &p) {
            // Cutting the store in half keeps a valid header whose pages now point past the end of
            // the file.
            createPagedStore(p, 400);
            const QByteArray all = readFile(p);
            writeFile(p, all.left(all.size() / 2));
        },
        "已损坏");
    add(
        "truncated to one page",
        [](const QString &p) {
            createPagedStore(p, 400);
            // Only the first page of 4096 bytes remains, so the header is intact and everything
            // after it is gone.
            writeFile(p, readFile(p).left(4096));
        },
        "已损坏");
    add(
        "bad page size",
        [](const QString &p) {
            // The two header bytes changed here leave a file that is still detected as SQLite but
            // must be reported as damaged.
            createPagedStore(p, 3);
            QByteArray all = readFile(p);
            all[16] = 0x03;
            all[17] = 0x01;
            writeFile(p, all);
        },
        "已损坏");
    add(
        "schema page garbage",
        [](const QString &p) {
            createPagedStore(p, 50);
            QByteArray all = readFile(p);
            // Bytes 100 to 4095 get a pattern; the 100-byte SQLite header before them stays
            // intact, so detection still says SQLite while the first page's content is garbage.
            for (int i = 100; i < 4096; ++i)
                all[i] = char(i * 37);
            writeFile(p, all);
        },
        "已损坏");
    add(
        "no table 外商",
        [](const QString &p) {
            // A valid database whose only table has a different name, so the error has to name the
            // missing table.
            SqliteDatabase db = SqliteDatabase::openForWriting(p);
            db.exec("CREATE TABLE 外资 (企业代码 TEXT)");
        },
        "没有表“外商”");
    add(
        "directory", [](const QString &p) { QDir().mkpath(p); }, "不是数据库文件，而是一个目录");
    add(
        "link to a device",
        [](const QString &p) { QVERIFY(QFile::link(QStringLiteral("/dev/null"), p)); },
        "不是数据库文件，而是一个字符设备");
    // Jet 3 is refused with a message naming that version, not as an unknown file.
    add(
        "jet 3", [](const QString &p) { writeFile(p, jetHeader(0)); }, "Jet 3");
    add(
        "accdb",
        [](const QString &p) {
            QByteArray ace = jetHeader(2);
            ace.replace(4, 16, QByteArray("Standard ACE DB\0", 16));
            writeFile(p, ace);
        },
        "是 Access 2007 或更新版本的格式（.accdb），不受支持");
}

void TestStore::badFile()
{
    QFETCH(FileMaker, make);
    QFETCH(QString, cause);

    QTemporaryDir dir;
    // The folder name mixes a CJK name, a blank, '#' and '?', so any mangling of the path in a
    // message or a URI shows up in the path check below.
    const QString path = dir.filePath(QStringLiteral("数据 #1?/zoradu.dll"));
    QDir().mkpath(QFileInfo(path).path());
    make(path);
    // Hash and listing are taken before both attempts so that either route writing to the file, or
    // creating one beside it, fails the final comparisons.
    const QByteArray before = fileHash(path);
    const QStringList listing = entries(QFileInfo(path).path());

    // Attempt 0 opens the store directly; attempt 1 goes through a connection and a search. Both
    // routes must give the same kind of message.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            if (attempt == 0) {
                openEnterpriseStore(path, DatabaseLocation::password);
            } else {
                Connection connection;
                SearchSession session{connection};
                connection.setConnectionString(connectionStringFor(path));
                searchAll(session);
            }
            QFAIL("no error");
        } catch (const QuorvaneError &error) {
            // The path is expected in native form, the form the user would see.
            QVERIFY2(error.message().contains(QDir::toNativeSeparators(path)),
                     qPrintable(error.message()));
            QVERIFY2(error.message().contains(cause), qPrintable(error.message()));
        }
    }
    QCOMPARE(fileHash(path), before);
    QCOMPARE(entries(QFileInfo(path).path()), listing);
}

void TestStore::corruptedPagesFailOnSearch()
{
    // The schema reads well, so the store opens; the damage lies in the
    // rows, which only the search reaches.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("zoradu.dll"));
    createPagedStore(path, 600);
    QByteArray all = readFile(path);
    // Over 40 pages, so the damaged range, pages 8 to 29, lies wholly inside the file.
    QVERIFY(all.size() > 40 * 4096);
    // Bytes 32768 to 122879 get a pattern, leaving page 0 and its schema readable.
    for (qsizetype i = 8 * 4096; i < 30 * 4096; ++i)
        all[i] = char(0xA5 ^ (i & 0xFF));
    writeFile(path, all);
    const QByteArray before = fileHash(path);

    Connection connection;
    SearchSession session{connection};
    connection.setConnectionString(connectionStringFor(path));
    // Opening succeeds because only the schema is read at this point.
    connection.open();
    try {
        searchAll(session);
        QFAIL("the damage went unnoticed");
    } catch (const QuorvaneError &error) {
        QVERIFY2(error.message().contains(QDir::toNativeSeparators(path)),
                 qPrintable(error.message()));
        QVERIFY2(error.message().contains(QStringLiteral("已损坏")), qPrintable(error.message()));
    }
    connection.close();
    QCOMPARE(fileHash(path), before);
    // Nothing is left beside the store: no journal, WAL or shared-memory file.
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("zoradu.dll")});

    // A store held in memory, as a Jet file is read, has no file to name,
    // and its damage names none: here a table whose root page is not there.
    SqliteDatabase memory = SqliteDatabase::openInMemory();
    createEnterpriseTable(memory);
    // writable_schema lets sqlite_master be edited, and RESET reloads the schema, so the table now
    // points at page 99, which a small in-memory database does not have.
    memory.exec("PRAGMA writable_schema = ON");
    memory.exec("UPDATE sqlite_master SET rootpage = 99 WHERE name = '外商'");
    memory.exec("PRAGMA writable_schema = RESET");
    try {
        SqliteStatement scan(memory.handle(), "SELECT count(*) FROM 外商");
        scan.step();
        QFAIL("the damage went unnoticed");
    } catch (const QuorvaneError &error) {
        // With no file to name, the message is just the damage prefix.
        QVERIFY2(error.message().startsWith(QStringLiteral("数据库已损坏：")),
                 qPrintable(error.message()));
    }
}

void TestStore::randomDamageNeverCrashes()
{
    // Bytes flipped anywhere, the schema page included: the search either
    // works or reports an error; it never crashes or hangs.
    QTemporaryDir dir;
    const QString pristine = dir.filePath(QStringLiteral("pristine.db"));
    // The index adds a second b-tree, so flipped bytes can also land in index pages.
    createPagedStore(pristine, 300, "CREATE INDEX by_province ON 外商(省份)");
    const QByteArray original = readFile(pristine);
    const QString path = dir.filePath(QStringLiteral("zoradu.dll"));
    // A fixed seed makes every round repeat the same damage on every run.
    QRandomGenerator gen(20240611);
    int failures = 0;
    for (int round = 0; round < 60; ++round) {
        QByteArray damaged = original;
        // Each round flips 1 to 40 bytes, each at any offset including the schema page; one offset
        // may be hit twice.
        const int flips = 1 + int(gen.bounded(40));
        for (int f = 0; f < flips; ++f)
            damaged[gen.bounded(int(damaged.size()))] = char(gen.bounded(256));
        writeFile(path, damaged);
        try {
            // A fresh connection each round, so no state from an earlier damaged file carries
            // over.
            Connection connection;
            SearchSession session{connection};
            connection.setConnectionString(connectionStringFor(path));
            searchAll(session);
        } catch (const QuorvaneError &error) {
            QVERIFY(!error.message().isEmpty());
            ++failures;
        }
        // The damaged file stays byte for byte as written, whether the search worked or failed.
        QCOMPARE(readFile(path), damaged);
    }
    // The number of failures is reported but not checked: either outcome is allowed.
    qInfo("%d of 60 damaged stores reported an error", failures);
}

void TestStore::readOnlyAndLeavesNothingBeside_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("extraSql");
    // The odd name carries ';', '#', '?', '%20', a blank, CJK and quotes, which the connection
    // string and any URI built from it must carry through unchanged.
    QTest::newRow("plain") << "zoradu.dll" << QByteArray();
    QTest::newRow("odd name") << "a;b #1 ?x=%20 中文 'q'.dll" << QByteArray();
    // The extra statement turns the store to WAL mode, which writes -wal and -shm files beside the
    // store while it is read.
    QTest::newRow("WAL store") << "zoradu.dll" << QByteArray("PRAGMA journal_mode=WAL");
}

void TestStore::readOnlyAndLeavesNothingBeside()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, extraSql);
    QTemporaryDir dir;
    const QString path = dir.filePath(fileName);
    createPagedStore(path, 50, extraSql);
    // Before opening, the folder holds only the store, even in WAL mode.
    QCOMPARE(entries(dir.path()), QStringList{fileName});
    const QByteArray before = fileHash(path);
    // Read-only permissions make any write attempt fail in the operating system as well, not only
    // in the connection.
    QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup);

    {
        Connection connection;
        SearchSession session{connection};
        connection.setConnectionString(connectionStringFor(path));
        connection.open();
        QCOMPARE(searchAll(session), 50);
        // Not even a statement of ours can change it.
        QVERIFY_THROWS_EXCEPTION(QuorvaneError, connection.database()->exec("DELETE FROM 外商"));
        QVERIFY_THROWS_EXCEPTION(QuorvaneError, connection.database()->exec("CREATE TABLE x (a)"));
        // Even while the connection is open, no journal, -wal or -shm file appears.
        QCOMPARE(entries(dir.path()), QStringList{fileName});
    }
    QCOMPARE(entries(dir.path()), QStringList{fileName});
    QCOMPARE(fileHash(path), before);

    // A missing store is never created, neither by the store nor by SQLite.
    const QString missing = dir.filePath(QStringLiteral("missing.db"));
    // Opening a path that does not exist read-only throws, and leaves no empty file behind.
    QVERIFY_THROWS_EXCEPTION(QuorvaneError, SqliteDatabase::openReadOnly(missing));
    QVERIFY(!QFile::exists(missing));
}

void TestStore::unfinishedOrDamagedStoreIsRefused_data()
{
    QTest::addColumn<FileMaker>("make");
    QTest::addColumn<QString>("cause");
    // The third column lists the folder's entries after the file is made; the test expects them
    // unchanged at its end, journal and WAL included.
    QTest::addColumn<QStringList>("beside");
    const QString store = QStringLiteral("zoradu.dll");
    QTest::newRow("swapped leaf pages") << FileMaker([](const QString &path) {
        createPagedStore(path, 600);
        // swapLeafPages reports whether it found pages to swap; if it did not, the row would test
        // nothing.
        QVERIFY(swapLeafPages(path));
    }) << "已损坏" << QStringList{store};
    QTest::newRow("hot journal") << FileMaker([](const QString &path) {
        const QString source = path + QStringLiteral(".source");
        createPagedStore(source, 600);
        const QByteArray pristine = fileHash(source);
        // The copy carries a journal that was never finished, so opening it normally would roll it
        // back.
        copyWithHotJournal(source, path);
        // Half-applied: read as it is, it would hold neither state.
        QVERIFY(fileHash(path) != pristine);
        // The source is removed so only the store and its journal remain, as the row's list
        // expects.
        QFile::remove(source);
    }) << "未完成的写入" << QStringList{store, store + "-journal"};
    QTest::newRow("WAL with frames") << FileMaker([](const QString &path) {
        const QString source = path + QStringLiteral(".source");
        createPagedStore(source, 600);
        // The source's WAL and shared-memory files are removed too, so only the copy and its WAL
        // stay.
        copyWithWalFrames(source, path);
        QFile::remove(source);
        QFile::remove(source + QStringLiteral("-wal"));
        QFile::remove(source + QStringLiteral("-shm"));
    }) << "未完成的写入" << QStringList{store, store + "-wal"};
}

void TestStore::unfinishedOrDamagedStoreIsRefused()
{
    // The whole table or a clear error: never fewer rows, or blank ones,
    // with success. Nothing is written, rolled back or created.
    QFETCH(FileMaker, make);
    QFETCH(QString, cause);
    QFETCH(QStringList, beside);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("zoradu.dll"));
    make(path);
    QCOMPARE(entries(dir.path()), beside);
    QList<QByteArray> hashes;
    for (const QString &name : beside)
        hashes << fileHash(dir.filePath(name));

    Connection connection;
    SearchSession session{connection};
    // Counts the damaged signal, which reports damage found after the store has opened.
    QSignalSpy reports(&connection, &Connection::damaged);
    connection.setConnectionString(connectionStringFor(path));
    QString message;
    try {
        connection.open();
        Query rows(&connection);
        // "1=1" selects every row.
        rows.setSelection(EnterpriseTable::name, QStringLiteral("1=1"));
        rows.open();
        // Each code must start with 'E'; a blank or damaged row read with success fails here with
        // its index.
        for (int r = 0; r < rows.recordCount(); ++r) {
            const QString code = rows.text(r, 0);
            QVERIFY2(code.startsWith(QLatin1Char('E')), qPrintable(QString::number(r)));
        }
        // Waits for the background check of every page and throws if it found damage; returning
        // normally means the damage went unreported.
        connection.waitForIntegrityCheck();
        QFAIL(qPrintable(QStringLiteral("%1 rows read with success").arg(rows.recordCount())));
    } catch (const QuorvaneError &error) {
        message = error.message();
    }
    QVERIFY2(message.contains(QDir::toNativeSeparators(path)), qPrintable(message));
    QVERIFY2(message.contains(cause), qPrintable(message));

    // Still connected means opening worked and the damage was found afterwards, by the search or
    // by the check.
    if (connection.isConnected()) {
        // Found after opening: told once, and no later search uses the store.
        QTRY_COMPARE(reports.count(), 1);
        QVERIFY_THROWS_EXCEPTION(QuorvaneError, searchAll(session));
        // Waits 50 ms so a second report, if any, has time to arrive.
        QTest::qWait(50);
        QCOMPARE(reports.count(), 1);
    }
    connection.close();
    // Equal entries and hashes show nothing was written, rolled back or created, the journal and
    // WAL included.
    QCOMPARE(entries(dir.path()), beside);
    for (int i = 0; i < beside.size(); ++i)
        QCOMPARE(fileHash(dir.filePath(beside[i])), hashes[i]);
}

void TestStore::resultIsSnapshot_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("another reader") << "read";
    QTest::newRow("writer in place") << "write";
    QTest::newRow("replaced by rename") << "rename";
    QTest::newRow("overwritten in place") << "overwrite";
}

void TestStore::resultIsSnapshot()
{
    // Rows looked at late are those of the moment of the search, whatever
    // other programs do to the file meanwhile; and nothing is left beside it.
    QFETCH(QString, change);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("zoradu.dll"));
    // Enough pages that not all of them are read by the time of the change.
    const int companies = change == QLatin1String("overwrite") ? 600 : 20;
    createPagedStore(path, companies);

    Connection connection;
    SearchSession session{connection};
    connection.setConnectionString(connectionStringFor(path));
    Query rows(&connection);
    rows.setSelection(EnterpriseTable::name, QStringLiteral("1=1"));
    // Opening the query opens the connection; there is no explicit connection.open() before it.
    rows.open();
    QCOMPARE(rows.fieldText(EnterpriseTable::enterpriseCode), QStringLiteral("E0"));
    // The connection checks every page on a reader of its own. Still running
    // when cp rewrites the file, it would rightly find it damaged and have
    // the connection refuse the count below, at a moment set by the
    // scheduler; ended first, on the file as the search found it, it leaves
    // the rows alone to show what a late read gives.
    connection.waitForIntegrityCheck();

    if (change == QLatin1String("read")) {
        Connection other;
        SearchSession otherSession{other};
        other.setConnectionString(connectionStringFor(path));
        // A second reader sees all 20 rows while the first query is still open.
        QCOMPARE(searchAll(otherSession), 20);
    } else if (change == QLatin1String("write")) {
        // Another program: locks held inside one process do not show how
        // they look from outside it.
        const SqliteShell writer = sqliteShell(path, "DELETE FROM 外商 WHERE rowid % 2 = 0;");
        // The write is refused with "locked": the open query keeps a read lock that another
        // process can see.
        QVERIFY2(writer.exitCode != 0 && writer.error.contains("locked"), writer.error.constData());
    } else if (change == QLatin1String("overwrite")) {
        // As cp does it, ignoring locks: the same file, cut and written anew.
        const QString update = dir.filePath(QStringLiteral("update.db"));
        // The update store has 3 companies whose codes begin with 'N', so rows from the new
        // content would differ from E0 onward.
        createPagedStore(update, 3, "UPDATE 外商 SET 企业代码 = 'N' || 企业代码");
        // Writes the new bytes into the same file the connection has open, as cp does.
        writeFile(path, readFile(update));
        QFile::remove(update);
    } else {
        const QString update = dir.filePath(QStringLiteral("update.db"));
        createPagedStore(update, 3, "UPDATE 外商 SET 企业代码 = 'N' || 企业代码");
        // rename swaps the directory entry; the open connection still reads the old file, while a
        // new connection sees the new one.
        QVERIFY(std::rename(QFile::encodeName(update).constData(),
                            QFile::encodeName(path).constData()) == 0);
        Connection fresh;
        SearchSession freshSession{fresh};
        fresh.setConnectionString(connectionStringFor(path));
        // The fresh connection sees the 3 renamed rows, showing the rename took effect.
        QCOMPARE(searchAll(freshSession), 3);
    }

    QStringList codes;
    QString failure;
    try {
        // These reads come after the change, so they show whether the rows are those of the moment
        // of the search.
        for (int r = 0; r < rows.recordCount(); ++r)
            codes << rows.text(r, 0);
    } catch (const QuorvaneError &error) {
        failure = error.message();
    }
    if (change == QLatin1String("overwrite") && !failure.isEmpty()) {
        // A writer that ignores locks may leave nothing of the moment of the
        // search to read; then an error, never other rows with success.
        QVERIFY2(failure.contains(QDir::toNativeSeparators(path)), qPrintable(failure));
        return;
    }
    // Apart from an overwrite, every change must leave the late reads working.
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QStringList expected;
    // For 20 companies the codes are E0 to E19, in order.
    for (int i = 0; i < companies; ++i)
        expected << QStringLiteral("E%1").arg(i);
    QCOMPARE(codes, expected);
    // A count run now on the same connection agrees with the rows.
    QCOMPARE(searchAll(session), companies);
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("zoradu.dll")});

    // Closed, the store holds no lock: a writer may change it now.
    rows.close();
    connection.close();
    // BEGIN EXCLUSIVE succeeds only if no process holds a lock, so it shows the closed connection
    // released its lock.
    const SqliteShell writer = sqliteShell(path, "BEGIN EXCLUSIVE; ROLLBACK;");
    QVERIFY2(writer.exitCode == 0, writer.error.constData());
}

void TestStore::connectionChecksProviderAndSource()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("zoradu.dll"));
    createPagedStore(path, 3);
    // A wrong provider, a missing Data Source and an unterminated quote; each must make open
    // throw.
    const QStringList bad = {
        QStringLiteral("Provider=SQLOLEDB;Data Source=%1").arg(path),
        QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0"),
        QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"%1").arg(path),
    };
    for (const QString &text : bad) {
        Connection connection;
        SearchSession session{connection};
        connection.setConnectionString(text);
        QVERIFY_THROWS_EXCEPTION(QuorvaneError, connection.open());
        // A failed open leaves the connection disconnected, not half open.
        QVERIFY(!connection.isConnected());
    }
    Connection connection;
    SearchSession session{connection};
    connection.setConnectionString(
        QStringLiteral("provider=microsoft.jet.oledb.4.0; data source = '%1'").arg(path));
    connection.open();
    QVERIFY(connection.isConnected());
    // Setting a new string closes the connection, even though it names the same file.
    connection.setConnectionString(connectionStringFor(path));
    QVERIFY(!connection.isConnected());
}

void TestStore::connectionRetriesAfterFailure()
{
    // A store that was missing at start is picked up by the next search.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("zoradu.dll"));
    Connection connection;
    SearchSession session{connection};
    connection.setConnectionString(connectionStringFor(path));
    // The store does not exist yet, so opening fails.
    QVERIFY_THROWS_EXCEPTION(QuorvaneError, connection.open());
    Query rows(&connection);
    SearchCriteria criteria;
    criteria.province = QStringLiteral("广");
    // The search tries to connect again, fails the same way, and leaves the query closed.
    QVERIFY_THROWS_EXCEPTION(QuorvaneError, runSearch(session, rows, criteria));
    QVERIFY(!rows.isOpen());
    QVERIFY(!connection.isConnected());

    createPagedStore(path, 4);
    // Once the store exists, the next search connects by itself; 2 of its 4 rows match the
    // province criterion.
    QCOMPARE(runSearch(session, rows, criteria), std::optional<qint64>(2));
    QVERIFY(connection.isConnected());
    QCOMPARE(rows.recordCount(), 2);
}

QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
