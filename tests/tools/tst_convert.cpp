// quorvane-cli convert: a Jet 4.0 database into the program's own store.
// The store must search exactly like the original, appear whole or not at
// all, and leave the source and the target's directory as they were on failure.

#include "data/jet/Connection.h"
#include "data/search/Query.h"
#include "data/search/Search.h"
#include "data/search/SearchSession.h"
#include "data/store/DatabaseLocation.h"
#include "data/store/QuorvaneError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the quorvane-cli convert command as a child process and checks its exit code, its
// standard-error text and what it leaves on disk. initTestCase converts the 300-row fixture once
// into m_store. Later tests compare files with it byte for byte, or search it and the source alike
// through Connection, SearchSession and Query. Each test works in a fresh numbered directory from
// newDirectory and uses snapshot to require that a failure leaves that directory as it was. Fault
// cases run a copy of the CLI with another reader, driven by QUORVANE_STANDIN_FAULT, and the
// signal tests follow that reader through Linux's /proc.
const QString fixtures = QStringLiteral(QUORVANE_TEST_FIXTURES "/jet/");
const QString sample300 = fixtures + QStringLiteral("waishang-jackcess-300.mdb");
const QString cli = QStringLiteral(QUORVANE_BIN_DIR "/quorvane-cli");

// Outcome of one CLI run; exitCode stays -1 when the process timed out or did not exit normally,
// so it never equals an expected 0, 1 or 2.
struct Run
{
    int exitCode = -1;
    QString errorOutput;
};

// A copy of the CLI with the stand-in reader beside it, where the CLI looks
// for its reader: the shipped reader has no way to fail on request.
QString cliWithFailingReader()
{
    // Static, so one directory serves every fault case in this test process; it is removed when
    // the program ends.
    static QTemporaryDir directory;
    const QString copy = directory.filePath(QStringLiteral("quorvane-cli"));
    // Only the first call copies; later calls reuse both files as they are.
    if (!QFileInfo::exists(copy)) {
        QFile::copy(cli, copy);
        // The reader goes beside the copy under the name quorvane-jet-reader, the place the
        // comment above says the CLI looks for it.
        QFile::copy(QStringLiteral(QUORVANE_JET_READER_STANDIN),
                    directory.filePath(QStringLiteral("quorvane-jet-reader")));
    }
    return copy;
}

// Starts convert with the given arguments and waits up to 60 seconds. A non-empty fault selects
// the copied CLI and passes the fault word in QUORVANE_STANDIN_FAULT; an empty one runs the built
// CLI with the system environment unchanged.
Run convert(const QStringList &arguments, const QByteArray &fault = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!fault.isEmpty())
        environment.insert(QStringLiteral("QUORVANE_STANDIN_FAULT"), QString::fromLatin1(fault));
    process.setProcessEnvironment(environment);
    process.start(fault.isEmpty() ? cli : cliWithFailingReader(),
                  QStringList{QStringLiteral("convert")} + arguments);
    // A timeout or a crash returns the default Run, exit code -1 and no output, which fails every
    // comparison with a real exit code.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
}

// Maps each entry, hidden ones included, to the SHA-256 of its contents; entries that cannot be
// opened for reading, such as subdirectories, map to "dir". Two snapshots differ on any added,
// removed or rewritten entry, but not on changes inside a subdirectory or to permissions.
QMap<QString, QByteArray> snapshot(const QString &directory)
{
    QMap<QString, QByteArray> files;
    const QDir dir(directory);
    for (const QString &name :
         dir.entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        QFile file(dir.filePath(name));
        QByteArray hash = "dir";
        if (file.open(QIODevice::ReadOnly))
            hash = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
        files.insert(name, hash);
    }
    return files;
}

// QVERIFY returns from this helper only, so the calling test goes on while the failure stays
// recorded.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Yields an empty array for a missing or unreadable file.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Result
{
    // -1 when runSearch returned no value.
    qint64 total = -1;
    QStringList fields;
    QList<QVariantList> rows;
};

// Opens path through DatabaseLocation's connection string and password, runs the criteria with
// runSearch, then copies every cell of the query's records in field order. Both the Jet source and
// the converted store are read this way, which lets sameResults compare them cell by cell.
Result search(const QString &path, const SearchCriteria &criteria)
{
    Connection connection;
    SearchSession session{connection};
    connection.setConnectionString(DatabaseLocation::connectionString(
        QDir::toNativeSeparators(path), DatabaseLocation::password));
    Query query(&connection);
    Result result;
    // value_or(-1) turns a search without a value into -1, which sameResults rejects with its
    // total >= 0 check.
    result.total = runSearch(session, query, criteria).value_or(-1);
    result.fields = query.fieldNames();
    for (int r = 0; r < query.recordCount(); ++r) {
        QVariantList row;
        for (int c = 0; c < result.fields.size(); ++c)
            row << query.value(r, c);
        result.rows << row;
    }
    return result;
}

// The first child process of parent, from /proc; 0 when there is none.
qint64 childOf(qint64 parent)
{
    // The kernel lists here the children of parent's main thread as space-separated pids; an
    // unreadable file gives an empty list and so 0.
    const QStringList children =
        QString::fromLatin1(readAll(QStringLiteral("/proc/%1/task/%1/children").arg(parent)))
            .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return children.isEmpty() ? 0 : children.first().toLongLong();
}

// A process that is gone, or dead and waiting only to be reaped, runs no more.
bool isRunning(qint64 pid)
{
    const QByteArray status = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    if (status.isEmpty())
        return false;
    // A stat line reads pid (name) state …; the name may hold spaces or parentheses, so the state
    // letter is taken two bytes after the last ')'. For "42 (reader) Z 1 …" that byte is Z and the
    // result is false.
    const qsizetype end = status.lastIndexOf(')');
    return end < 0 || status.mid(end + 2, 1) != "Z";
}

} // namespace

// Qt Test runs the private slots in declaration order, initTestCase first; its m_store is read by
// converts, replacesTarget, sameResults and the "already a store" failure row.
class TestConvert final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void usage_data();
    void usage();

    void converts();
    void replacesTarget();

    void sameResults_data();
    void sameResults();
    void charactersOutsideTheBmp();

    void failure_data();
    void failure();

    void interrupted_data();
    void interrupted();
    void killedThenRunAgain();
    void longTargetName();
    void permissions_data();
    void permissions();

private:
    // Creates d1, d2 and so on inside m_dir, one per call, so each test and each data row starts
    // with an empty directory.
    QString newDirectory();

    // Holds m_store and every numbered directory, and is removed with the test object.
    QTemporaryDir m_dir;
    QString m_store;
    // Counter behind newDirectory's names; only ever increases.
    int m_directories = 0;
};

void TestConvert::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QFileInfo(cli).isExecutable());
    m_store = m_dir.filePath(QStringLiteral("store.db"));
    // If this conversion fails, Qt Test skips every later test, since they all need a store or a
    // working CLI.
    const Run run = convert({sample300, m_store});
    QVERIFY2(run.exitCode == 0, qPrintable(run.errorOutput));
}

QString TestConvert::newDirectory()
{
    const QString path = m_dir.filePath(QStringLiteral("d%1").arg(++m_directories));
    QDir().mkpath(path);
    return path;
}

// Each misuse must exit with 2 and --help with 0; none of the rows may create a file.
void TestConvert::usage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("nothing") << QStringList{} << 2;
    QTest::newRow("source only") << QStringList{sample300} << 2;
    QTest::newRow("three files") << QStringList{sample300, "a", "b"} << 2;
    QTest::newRow("unknown option") << QStringList{"--frobnicate", sample300, "a"} << 2;
    QTest::newRow("password without value") << QStringList{sample300, "a", "--password"} << 2;
    QTest::newRow("help") << QStringList{"--help"} << 0;
}

void TestConvert::usage()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);

    const QString directory = newDirectory();
    // The empty test directory becomes the working directory, so relative targets such as "a"
    // would land there and the empty snapshot shows nothing was written.
    QDir::setCurrent(directory);
    const Run run = convert(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY(snapshot(directory).isEmpty());
}

void TestConvert::converts()
{
    // The store of initTestCase: the table 外商 with the source's eleven
    // columns, all rows, in rollback-journal format and nothing beside it.
    const QByteArray header = readAll(m_store).left(100);
    // The first 16 bytes of an SQLite database file are this magic text.
    QVERIFY(header.startsWith("SQLite format 3"));
    QCOMPARE(int(header[18]), 1); // legacy (rollback) write version, not WAL
    // Byte 19, the read version, must be 1 as well.
    QCOMPARE(int(header[19]), 1);
    // The filter keeps every name containing "store", so a journal or temporary file left beside
    // store.db would show up here.
    QCOMPARE(snapshot(m_dir.path()).keys().filter(QStringLiteral("store")),
             QStringList{QStringLiteral("store.db")});
    // The fixture is readable by others, and permissions requires the store to keep the source's
    // bits, so others can read it too.
    QCOMPARE(QFileInfo(m_store).permissions() & QFileDevice::ReadOther, QFileDevice::ReadOther);

    SearchCriteria all;
    // A scope of LED matches all 300 rows of the fixture, so total doubles as a row count.
    all.businessScope = QStringLiteral("LED");
    const Result result = search(m_store, all);
    QCOMPARE(result.total, 300);
    QCOMPARE(result.fields.size(), 11);
    QCOMPARE(result.fields.last(), QStringLiteral("备注"));

    // An explicit password does the same, and the terminal is not written to
    // with a progress bar when stderr is no terminal.
    const QString directory = newDirectory();
    const Run run = convert({QStringLiteral("--password"), DatabaseLocation::password, sample300,
                             directory + QStringLiteral("/again.db")});
    QCOMPARE(run.exitCode, 0);
    // A carriage return would mean a progress bar redrawn in place, which only a terminal should
    // get.
    QVERIFY(!run.errorOutput.contains(QLatin1Char('\r')));
    QVERIFY2(run.errorOutput.contains(QStringLiteral("300 rows")), qPrintable(run.errorOutput));
    // Byte-identical output to initTestCase shows the same input always yields the same store,
    // with or without an explicit password.
    QCOMPARE(readAll(directory + QStringLiteral("/again.db")), readAll(m_store));
}

void TestConvert::replacesTarget()
{
    const QString directory = newDirectory();
    // The name has no database extension, so the command must not judge the target by its name.
    const QString target = directory + QStringLiteral("/zoradu.dll");
    writeFile(target, "an older store");
    const Run run = convert({sample300, target});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(readAll(target), readAll(m_store));
    // Only the target remains: no temporary or backup file is left beside it.
    QCOMPARE(snapshot(directory).keys(), QStringList{QStringLiteral("zoradu.dll")});
}

void TestConvert::sameResults_data()
{
    QTest::addColumn<SearchCriteria>("criteria");

    // field indexes the six pointers in this order: 0 tradeCode, 1 businessScope, 2 companyName, 3
    // trade, 4 province, 5 address; row("company", 2, …) fills companyName alone.
    auto row = [](const char *name, int field, const char *text) {
        SearchCriteria criteria;
        QString *fields[] = {&criteria.tradeCode, &criteria.businessScope, &criteria.companyName,
                             &criteria.trade,     &criteria.province,      &criteria.address};
        *fields[field] = QString::fromUtf8(text);
        QTest::newRow(name) << criteria;
    };
    row("trade code", 0, "M7");
    // Mixed case, so both databases must match text without regard to case in the same way.
    row("scope, any case", 1, "led DISPLAY");
    row("company", 2, "企业2");
    row("trade", 3, "软件");
    row("province", 4, "浙江");
    row("address", 5, "路29");
    // A company name meant to match nothing: both sides must agree on an empty result.
    row("none", 2, "没有这家");
}

void TestConvert::sameResults()
{
    QFETCH(SearchCriteria, criteria);

    const Result original = search(sample300, criteria);
    const Result converted = search(m_store, criteria);
    // Rejects -1, so a search that fails on both sides cannot pass as equal.
    QVERIFY(original.total >= 0);
    QCOMPARE(converted.total, original.total);
    QCOMPARE(converted.fields, original.fields);
    QCOMPARE(converted.rows.size(), original.rows.size());
    for (qsizetype r = 0; r < original.rows.size(); ++r) {
        for (qsizetype c = 0; c < original.fields.size(); ++c) {
            // NULL stays NULL, empty stays empty.
            QCOMPARE(converted.rows[r][c].isValid(), original.rows[r][c].isValid());
            // Cells are compared as strings, so the two backends may return different QVariant
            // types as long as the text agrees.
            QCOMPARE(converted.rows[r][c].toString(), original.rows[r][c].toString());
        }
    }
}

void TestConvert::charactersOutsideTheBmp()
{
    // The sample with 有限 in the first company's name replaced by 𠮷, a
    // character of CJK Extension B: a surrogate pair in the file's UTF-16.
    const auto utf16 = [](const QString &text) {
        // Bytes of the string's UTF-16 units in host byte order, two per QChar: 企业1有限公司 gives 14
        // bytes.
        return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    };
    QByteArray bytes = readAll(sample300);
    const QByteArray stored = utf16(QStringLiteral("企业1有限公司"));
    // Exactly one occurrence, so the replacement changes only that company name.
    QCOMPARE(bytes.count(stored), 1);
    // The length stays the same: 有限 is two UTF-16 units and 𠮷 is a surrogate pair of two units, so
    // nothing else in the file moves.
    bytes.replace(stored, utf16(QStringLiteral("企业1\U00020BB7公司")));
    const QString directory = newDirectory();
    const QString source = directory + QStringLiteral("/rare.mdb");
    const QString target = directory + QStringLiteral("/rare.db");
    writeFile(source, bytes);

    const Run run = convert({source, target});
    QVERIFY2(run.exitCode == 0, qPrintable(run.errorOutput));
    SearchCriteria criteria;
    // Searching for the single character requires the store to match a surrogate pair as one
    // character.
    criteria.companyName = QStringLiteral("\U00020BB7");
    const Result result = search(target, criteria);
    QCOMPARE(result.total, 1);
    // The column is found by its name rather than by position.
    const int company = int(result.fields.indexOf(QStringLiteral("公司名称")));
    QCOMPARE(result.rows[0][company].toString(), QStringLiteral("示例外商投资企业1\U00020BB7公司"));
}

void TestConvert::failure_data()
{
    // Fixture paths are absolute; bare names are made, or left missing, in the test's directory.
    QTest::addColumn<QString>("source"); // a fixture, or a name made in the directory
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("target"); // relative to the test's directory
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<QString>("expected");

    const QString target = QStringLiteral("zoradu.dll");
    // A password the fixture does not accept.
    QTest::newRow("wrong password") << sample300 << QStringList{"--password", "5b30e1c23af4dabe7"}
                                    << target << QByteArray() << "密码不正确";
    QTest::newRow("missing source")
        << "missing.mdb" << QStringList{} << target << QByteArray() << "找不到数据库文件";
    QTest::newRow("damaged source")
        << "half.mdb" << QStringList{} << target << QByteArray() << "已损坏";
    QTest::newRow("no table 外商") << fixtures + "V2000_no-password.mdb" << QStringList{} << target
                                   << QByteArray() << "中没有表“外商”";
    // store.db is copied in from m_store, so the source is already a converted store.
    QTest::newRow("already a store")
        << "store.db" << QStringList{} << target << QByteArray() << "无需转换";
    // The fault word makes the reader fail in the named way; convert then runs the copied CLI.
    QTest::newRow("reader crashes")
        << sample300 << QStringList{} << target << QByteArray("crash") << "异常退出";
    QTest::newRow("reader talks nonsense")
        << sample300 << QStringList{} << target << QByteArray("garbage") << "输出无效";
    // failure creates sub as a directory, so the target cannot be written as a file.
    QTest::newRow("target is a directory")
        << sample300 << QStringList{} << "sub" << QByteArray() << "是一个目录";
    QTest::newRow("target directory missing")
        << sample300 << QStringList{} << "nowhere/store.db" << QByteArray() << "不存在";
    QTest::newRow("target is the source")
        << "copy.mdb" << QStringList{} << "copy.mdb" << QByteArray() << "就是正在读取的数据库文件";
    // failure links null to /dev/null, a character device.
    QTest::newRow("target is a device")
        << sample300 << QStringList{} << "null" << QByteArray() << "而是一个字符设备";
}

void TestConvert::failure()
{
    QFETCH(QString, source);
    QFETCH(QStringList, options);
    QFETCH(QString, target);
    QFETCH(QByteArray, fault);
    QFETCH(QString, expected);

    const QString directory = newDirectory();
    const QByteArray sample = readAll(sample300);
    // Each special source or target name triggers its own setup; every other name is used as it
    // is.
    if (source == QLatin1String("half.mdb"))
        writeFile(directory + QStringLiteral("/half.mdb"), sample.left(sample.size() / 2));
    if (source == QLatin1String("copy.mdb"))
        writeFile(directory + QStringLiteral("/copy.mdb"), sample);
    if (source == QLatin1String("store.db"))
        QVERIFY(QFile::copy(m_store, directory + QStringLiteral("/store.db")));
    if (target == QLatin1String("sub"))
        QDir(directory).mkdir(QStringLiteral("sub"));
    if (target == QLatin1String("null"))
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), directory + QStringLiteral("/null")));
    // Whatever the target held before must survive a failed conversion.
    if (target == QLatin1String("zoradu.dll"))
        writeFile(directory + QStringLiteral("/zoradu.dll"), "the store in use");
    // Applies to missing.mdb too, which is never created, so the command gets an absolute path
    // that does not exist.
    if (QFileInfo(source).isRelative())
        source = directory + QLatin1Char('/') + source;
    const QByteArray sourceBefore = readAll(source);
    const auto before = snapshot(directory);

    const Run run =
        convert(options + QStringList{source, directory + QLatin1Char('/') + target}, fault);
    // Exit code 1 marks a failed conversion, apart from the 2 given for bad arguments in usage.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errorOutput.contains(expected), qPrintable(run.errorOutput));
    // The directory is unchanged: no temporary file is left and zoradu.dll still holds its earlier
    // text.
    QCOMPARE(snapshot(directory), before);
    QCOMPARE(readAll(source), sourceBefore);
}

// Each expected code is 128 plus the signal number: SIGINT 2 gives 130, SIGTERM 15 gives 143,
// SIGHUP 1 gives 129.
void TestConvert::interrupted_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("SIGINT") << SIGINT << 130;
    QTest::newRow("SIGTERM") << SIGTERM << 143;
    QTest::newRow("SIGHUP") << SIGHUP << 129;
}

void TestConvert::interrupted()
{
    // Stopped while the reader is stuck (as libmdb is on some damaged
    // files): the command removes its temporary file, exits as a killed
    // program does, and takes the reader with it.
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    const QString directory = newDirectory();
    writeFile(directory + QStringLiteral("/zoradu.dll"), "the store in use");
    const auto before = snapshot(directory);

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUORVANE_STANDIN_FAULT"), QStringLiteral("hang"));
    process.setProcessEnvironment(environment);
    process.start(cliWithFailingReader(), {QStringLiteral("convert"), sample300,
                                           directory + QStringLiteral("/zoradu.dll")});
    QVERIFY(process.waitForStarted());
    const qint64 parent = process.processId();
    qint64 reader = 0;
    // Waits up to 10 s for both the reader child and one new entry, the temporary file, so the
    // signal arrives mid-conversion.
    QTRY_VERIFY_WITH_TIMEOUT(
        (reader = childOf(parent)) != 0 && snapshot(directory).size() == before.size() + 1, 10000);
    // A reader left running by a failure here must not outlive the test.
    const auto cleanup = qScopeGuard([reader] {
        if (isRunning(reader))
            ::kill(pid_t(reader), SIGKILL);
    });
    // Only the CLI is signalled; the reader must end because of the CLI.
    QVERIFY(::kill(pid_t(parent), signal) == 0);
    QVERIFY(process.waitForFinished(10000));
    // A normal exit means the CLI handled the signal and exited with its code instead of being
    // killed by it.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    // The temporary file is gone and the target is untouched.
    QCOMPARE(snapshot(directory), before);
    QTRY_VERIFY_WITH_TIMEOUT(!isRunning(reader), 5000);
}

// Killed outright, the command cannot remove its temporary file; the next
// conversion to the same target removes it, being provably a leftover
// (no running conversion holds it).
void TestConvert::killedThenRunAgain()
{
    const QString directory = newDirectory();
    const QString target = directory + QStringLiteral("/zoradu.dll");
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUORVANE_STANDIN_FAULT"), QStringLiteral("hang"));
    process.setProcessEnvironment(environment);
    process.start(cliWithFailingReader(), {QStringLiteral("convert"), sample300, target});
    QVERIFY(process.waitForStarted());
    const qint64 parent = process.processId();
    qint64 reader = 0;
    // The directory started empty, so its one entry is the temporary file.
    QTRY_VERIFY_WITH_TIMEOUT((reader = childOf(parent)) != 0 && snapshot(directory).size() == 1,
                             10000);
    const auto cleanup = qScopeGuard([reader] {
        if (isRunning(reader))
            ::kill(pid_t(reader), SIGKILL);
    });
    // SIGKILL cannot be caught, so the temporary file stays behind.
    QVERIFY(::kill(pid_t(parent), SIGKILL) == 0);
    QVERIFY(process.waitForFinished(10000));
    const auto left = snapshot(directory);
    QCOMPARE(left.size(), 1);
    // The leftover's name is the target's name followed by .converting- and more text.
    QVERIFY(left.firstKey().startsWith(QStringLiteral("zoradu.dll.converting-")));

    const Run run = convert({sample300, target});
    QCOMPARE(run.exitCode, 0);
    // Only the target remains, so the leftover was removed by the second run.
    QCOMPARE(QDir(directory).entryList(QDir::Files), QStringList{"zoradu.dll"});
}

// A name as long as the system allows still gets a temporary file beside it.
void TestConvert::longTargetName()
{
    const QString directory = newDirectory();
    const QString name = QString(81, QChar(0x540D)); // 名, 243 bytes in UTF-8
    // 243 bytes leave 12 under the common 255-byte name limit, fewer than appending .converting-
    // and more text would need, yet a temporary file must still be made and only the target left.
    QCOMPARE(QFile::encodeName(name).size(), 243);
    const Run run = convert({sample300, directory + QLatin1Char('/') + name});
    QVERIFY2(run.exitCode == 0, qPrintable(run.errorOutput));
    QCOMPARE(QDir(directory).entryList(QDir::Files), QStringList{name});
}

void TestConvert::permissions_data()
{
    QTest::addColumn<int>("sourceMode");
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("storeMode");
    QTest::newRow("private source") << 0600 << 022 << 0600;
    QTest::newRow("shared source") << 0644 << 022 << 0644;
    QTest::newRow("umask narrows") << 0644 << 077 << 0600;
    QTest::newRow("group only") << 0640 << 0 << 0640;
    QTest::newRow("read-only source") << 0444 << 027 << 0440;
}

void TestConvert::permissions()
{
    // A password-protected file kept from other users stays kept from them.
    QFETCH(int, sourceMode);
    QFETCH(int, umask);
    QFETCH(int, storeMode);
    const QString directory = newDirectory();
    const QString source = directory + QStringLiteral("/source.mdb");
    writeFile(source, readAll(sample300));
    QVERIFY(::chmod(QFile::encodeName(source).constData(), mode_t(sourceMode)) == 0);

    QProcess process;
    // The umask is set in the child between fork and exec, so the test process's own umask stays
    // as it was.
    process.setChildProcessModifier([umask] { ::umask(mode_t(umask)); });
    process.start(cli, {QStringLiteral("convert"), source, directory + QStringLiteral("/s.db")});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
    struct stat info
    {};
    QVERIFY(::stat(QFile::encodeName(directory + QStringLiteral("/s.db")).constData(), &info) == 0);
    // Only the nine permission bits are compared, not the file type bits.
    QCOMPARE(int(info.st_mode & 0777), storeMode);
}

QTEST_GUILESS_MAIN(TestConvert)
#include "tst_convert.moc"
