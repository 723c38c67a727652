// quorvane-cli search, run as a user runs it.

#include "TestStores.h"
#include "data/jet/Connection.h"
#include "data/search/Query.h"
#include "data/store/DatabaseLocation.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/JetFunctions.h"
#include "data/store/RowFetch.h"
#include "data/store/Sqlite.h"
#include "data/store/StoreCache.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

#include "ReadBack.h"
#include "TestFiles.h"

namespace {

// The result of one run. exitCode stays -1 when the program did not finish normally within the
// wait.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts quorvane-cli from the build's bin directory without waiting for it. The caller owns the
// QProcess and hands it to finish, which deletes it. A test may pass its own environment, for
// instance one with XDG_CACHE_HOME moved to an empty folder.
QProcess *start(const QStringList &arguments,
                const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    auto *process = new QProcess;
    process->setProcessEnvironment(environment);
    process->setProgram(QStringLiteral(QUORVANE_BIN_DIR "/quorvane-cli"));
    process->setArguments(arguments);
    process->start();
    return process;
}

// Waits up to 60 seconds. A timeout or a crash kills the process and leaves exitCode at -1, so
// every exit-code check then fails. A program that exits by itself, even with 128 plus a signal,
// counts as NormalExit, which is what interruptedOutput relies on.
Run finish(QProcess *process)
{
    Run run;
    if (!process->waitForFinished(60000) || process->exitStatus() != QProcess::NormalExit) {
        process->kill();
        process->waitForFinished();
    } else {
        run.exitCode = process->exitCode();
    }
    // Both streams are read only after the process has ended, so each holds everything that was
    // written.
    run.out = QString::fromUtf8(process->readAllStandardOutput());
    run.err = QString::fromUtf8(process->readAllStandardError());
    delete process;
    return run;
}

// Returns an empty array when the file cannot be opened, so a file that is not there and an empty
// one compare equal.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Run cli(const QStringList &arguments)
{
    return finish(start(arguments));
}

// RFC 4180: fields split at commas, quoted fields may hold commas, line
// breaks and doubled quotes.
QList<QStringList> parseCsv(const QString &text)
{
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    // A small state machine over characters, where quoted tells whether the current field is
    // inside quotes. For example, a,"b,""c""" followed by a newline gives the fields a and b,"c".
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // A doubled quote inside quotes yields one quote and skips its twin; a single quote
            // closes the quoting.
            if (c == QLatin1Char('"') && i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            // A quote outside quotes opens quoting, even in the middle of a field.
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            record << field;
            field.clear();
        } else if (c == QLatin1Char('\n')) {
            record << field;
            records << record;
            record.clear();
            field.clear();
        } else if (c != QLatin1Char('\r')) {
            field += c;
        }
    }
    // A last record without a final newline is kept. Text that ends in a newline adds no empty
    // record after it.
    if (!field.isEmpty() || !record.isEmpty())
        records << (record << field);
    return records;
}

// The output's header for makeStore's store: ten columns, then the extra integer column 注册资本.
const QStringList header = {"企业代码", "省份", "公司名称", "地址", "经营范围", "行业代码",
                            "邮编",     "行业", "电话",     "传真", "注册资本"};

// E1's address holds a comma, quotes and a line break; its fax is NULL and its capital an integer.
// E2's name holds an apostrophe. E3's province begins with 江, so a province search for 广 finds
// only E1 and E2.
void makeStore(const QString &path)
{
    const QVariant null;
    const QList<QVariantList> rows = {
        {"E1", "广东省", "深圳电子有限公司", "上海市, \"浦东\"\n新区", "Software", "C13", "518000",
         "电子", "0755-1", null, 100},
        {"E2", "广西壮族自治区", "O'Neil 电子", "南宁市", "IT", "C1301", "530000", "电子", null,
         null, null},
        {"E3", "江苏广陵", "广陵机械", "扬州市", "机械", "C34", "225000", "机械", null, null, null},
    };
    createCompanyStore(path, companyRows(header, rows), {QStringLiteral("注册资本 INTEGER")});
}

} // namespace

class TestCli final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void badUsage_data();
    void badUsage();
    void printsStatements();
    void search_data();
    void search();
    void sameOutputWithIndexFile_data();
    void sameOutputWithIndexFile();
    void indexFileCutShort_data();
    void indexFileCutShort();
    void changedInPlace_data();
    void changedInPlace();
    void sortedSameWithAndWithoutFiles_data();
    void sortedSameWithAndWithoutFiles();
    void preparedBesideTheStore();
    void countBy();
    void sortByEveryShownColumn_data();
    void sortByEveryShownColumn();
    void writesFile_data();
    void writesFile();
    void reportPdf();
    void refusedOutput_data();
    void refusedOutput();
    void unwritableOutput_data();
    void unwritableOutput();
    void interruptedOutput_data();
    void interruptedOutput();
    void argumentsAsTyped();
    void reportErrors();
    void databaseErrors_data();
    void databaseErrors();
    void damagedOrUnfinished_data();
    void damagedOrUnfinished();
    void defaultDatabase();
    void oddPath();
    void readersAtTheSameTime();

private:
    QTemporaryDir m_dir;
    QString m_store;
    // A store of the demo's columns, apart from m_dir, whose files are counted.
    QTemporaryDir m_demoColumns;
};

// Fails the whole case early when the program was not built. The shared store is only read; tests
// that write over or beside a store copy it first.
void TestCli::initTestCase()
{
    QVERIFY(QFile::exists(QStringLiteral(QUORVANE_BIN_DIR "/quorvane-cli")));
    m_store = m_dir.filePath(QStringLiteral("zoradu.dll"));
    makeStore(m_store);
}

// Every row must end as a usage error. "no criterion" names a store x that does not exist, and a
// store that is not there would give exit 1, so usage is judged before any store is opened.
void TestCli::badUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("nothing") << QStringList{};
    QTest::newRow("unknown command") << QStringList{"find"};
    QTest::newRow("no criterion") << QStringList{"search", "--db", "x"};
    QTest::newRow("blank criterion") << QStringList{"search", "--company", " \t "};
    QTest::newRow("unknown option") << QStringList{"search", "--city", "广"};
    QTest::newRow("missing value") << QStringList{"search", "--province"};
    QTest::newRow("stray argument") << QStringList{"search", "--province", "广", "extra"};
    QTest::newRow("statements of nothing") << QStringList{"search", "--sql"};
    QTest::newRow("xlsx to standard output")
        << QStringList{"search", "--province", "广", "--format", "xlsx"};
    QTest::newRow("unknown format")
        << QStringList{"search", "--province", "广", "--format", "ods", "--output", "a.ods"};
    QTest::newRow("report without --pdf") << QStringList{"report", "--province", "广"};
    QTest::newRow("report without criterion") << QStringList{"report", "--pdf", "a.pdf"};
    // Which columns the output shows is the store's to say: it is given.
    QTest::newRow("sort by no column")
        << QStringList{"search", "--db", m_store, "--province", "广", "--sort", "城市:desc"};
    QTest::newRow("count by a column not counted")
        << QStringList{"search", "--province", "广", "--count-by", "公司名称"};
    QTest::newRow("counts are not rows")
        << QStringList{"search", "--province", "广", "--count-by", "省份", "--sort", "省份"};
    QTest::newRow("index to a file and beside the store")
        << QStringList{"index", m_store, "--output", "a.index", "--beside"};
    // A filter is COLUMN=TEXT, the column one of the store's table.
    QTest::newRow("filter without =") << QStringList{"search", "--filter", "电话"};
    QTest::newRow("filter without text") << QStringList{"search", "--filter", "电话= "};
    QTest::newRow("filter without column") << QStringList{"search", "--filter", "=0755"};
    QTest::newRow("filter on no column")
        << QStringList{"search", "--db", m_store, "--filter", "城市=广州"};
    QTest::newRow("report's filter without =")
        << QStringList{"report", "--pdf", "a.pdf", "--filter", "电话"};
}

// A usage error exits with 2, prints nothing on standard output and explains itself on standard
// error.
void TestCli::badUsage()
{
    QFETCH(QStringList, arguments);
    const Run run = cli(arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.out.isEmpty());
    QVERIFY(!run.err.isEmpty());
}

// --sql prints the search statement and the count statement without reading the store: the path
// given does not exist, and the run still succeeds.
void TestCli::printsStatements()
{
    const Run run = cli({"search", "--sql", "--trade-code", "C13", "--company", "电子", "--db",
                         m_dir.filePath(QStringLiteral("not there"))});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out,
             QStringLiteral("SELECT * FROM 外商 WHERE 1=1 AND 行业代码 like 'C13%' AND 公司名称 "
                            "like '%电子%'\nSELECT Count(*) as totalcount FROM 外商 WHERE 1=1 AND "
                            "行业代码 like 'C13%' AND 公司名称 like '%电子%'\n"));
    QVERIFY(run.err.isEmpty());

    // The options come in one order, but the clauses follow a fixed one: trade code, scope,
    // company, trade, province, address. Trade code and province match a prefix, scope goes
    // through InStr on lowered text, and the rest match anywhere. The quote in b' is doubled to
    // 'b'''.
    const Run all = cli({"search", "--sql", "--address", "f", "--province", "e", "--trade", "d",
                         "--company", "c", "--scope", "b'", "--trade-code", "a"});
    QCOMPARE(all.exitCode, 0);
    QCOMPARE(all.out.section(QLatin1Char('\n'), 0, 0),
             QStringLiteral("SELECT * FROM 外商 WHERE 1=1 AND 行业代码 like 'a%' AND "
                            "InStr(1,LCase(经营范围),LCase('b'''),0)<>0 AND 公司名称 like '%c%' "
                            "AND 行业 like '%d%' AND 省份 like 'e%' AND 地址 like '%f%'"));
}

void TestCli::search_data()
{
    QTest::addColumn<QStringList>("criteria");
    QTest::addColumn<QStringList>("codes");
    // Province matches a prefix: 广 finds 广东省 and 广西壮族自治区, but not 江苏广陵.
    QTest::newRow("province") << QStringList{"--province", "广"} << QStringList{"E1", "E2"};
    // Scope matching ignores case.
    QTest::newRow("scope") << QStringList{"--scope", "SOFTWARE"} << QStringList{"E1"};
    QTest::newRow("company with quote") << QStringList{"--company", "O'Neil"} << QStringList{"E2"};
    QTest::newRow("code and company")
        << QStringList{"--trade-code", "C13", "--company", "电子"} << QStringList{"E1", "E2"};
    QTest::newRow("trade and address")
        << QStringList{"--trade", "机械", "--address", "扬州"} << QStringList{"E3"};
    QTest::newRow("none found") << QStringList{"--company", "不存在"} << QStringList{};
    // The window's order: 广 guang, 深 shen, then Latin; postcodes as text.
    QTest::newRow("sorted") << QStringList{"--trade-code", "C", "--sort", "公司名称"}
                            << QStringList{"E3", "E1", "E2"};
    QTest::newRow("sorted descending")
        << QStringList{"--trade-code", "C", "--sort", "公司名称:desc"}
        << QStringList{"E2", "E1", "E3"};
    // Postcodes compare as text: 225000, 518000, 530000.
    QTest::newRow("sorted by postcode")
        << QStringList{"--trade-code", "C", "--sort", "邮编"} << QStringList{"E3", "E1", "E2"};
    QTest::newRow("filter") << QStringList{"--filter", "电话=0755-1"} << QStringList{"E1"};
    // A filter on the extra integer column matches its text: 10 finds E1's 100.
    QTest::newRow("filter on an extra column")
        << QStringList{"--filter", "注册资本=10"} << QStringList{"E1"};
    // GLJX are the pinyin initials of 广陵机械 (guang ling ji xie).
    QTest::newRow("pinyin filter") << QStringList{"--filter", "公司名称=GLJX"} << QStringList{"E3"};
    // Only E2 is in 电子 with a postcode holding 53.
    QTest::newRow("filters and a criterion")
        << QStringList{"--province", "广", "--filter", "行业=电子", "--filter", "邮编=53"}
        << QStringList{"E2"};
    // With --variants the traditional 電子 matches 电子, and in the next row the fullwidth ５１８ matches
    // 518000.
    QTest::newRow("variants") << QStringList{"--variants", "--company", "電子"}
                              << QStringList{"E1", "E2"};
    QTest::newRow("variants in a filter")
        << QStringList{"--variants", "--filter", "邮编=５１８"} << QStringList{"E1"};
    // Descending reverses the sorted order, so O'Neil, which is last ascending, comes first.
    QTest::newRow("filter, sorted")
        << QStringList{"--filter", "公司名称=电子", "--sort", "公司名称:desc"}
        << QStringList{"E2", "E1"};
}

void TestCli::sortByEveryShownColumn_data()
{
    QTest::addColumn<QString>("sort");
    QTest::addColumn<QStringList>("codes"); // "" is refused as a usage error

    // The demo stores' two columns beyond the ten sort as the grid sorts
    // them: as text, blanks last either way.
    QTest::newRow("成立日期") << "成立日期" << QStringList{"F2", "F1", "F3"};
    QTest::newRow("成立日期 descending") << "成立日期:desc" << QStringList{"F1", "F2", "F3"};
    // As text, "1200" comes before "500", and F3's empty value is last.
    QTest::newRow("注册资本, as text") << "注册资本" << QStringList{"F2", "F1", "F3"};
    // In descending pinyin, 乙 (yi) comes before 甲 (jia), which comes before 丙 (bing).
    QTest::newRow("one of the ten, in pinyin") << "公司名称:desc" << QStringList{"F2", "F1", "F3"};
    QTest::newRow("no such column") << "城市" << QStringList();
}

// --sort takes every column the output shows, not only the ten the
// program names.
void TestCli::sortByEveryShownColumn()
{
    QFETCH(QString, sort);
    QFETCH(QStringList, codes);

    // The first row makes the store and the later rows reuse it, since m_demoColumns lasts the
    // whole case.
    const QString store = m_demoColumns.filePath(QStringLiteral("demo-columns.db"));
    if (!QFile::exists(store)) {
        SqliteDatabase db = SqliteDatabase::openForWriting(store);
        db.exec(EnterpriseTable::createStatement(
            {QStringLiteral("成立日期 TEXT"), QStringLiteral("注册资本 TEXT")}));
        // The values follow the ten columns, then the two extras.
        db.exec("INSERT INTO 外商 VALUES ('F1', '江苏省', '甲公司', '', '', 'C1', '', '', '', '',"
                " '2003-05-01', '500');"
                "INSERT INTO 外商 VALUES ('F2', '江苏省', '乙公司', '', '', 'C2', '', '', '', '',"
                " '1998-11-20', '1200');"
                "INSERT INTO 外商 VALUES ('F3', '江苏省', '丙公司', '', '', 'C3', '', '', '', '',"
                " NULL, '')");
    }
    const Run run = cli({"search", "--db", store, "--trade-code", "C", "--sort", sort});
    // The refusal names the sort key exactly as it was given.
    if (codes.isEmpty()) {
        QCOMPARE(run.exitCode, 2);
        QVERIFY(run.out.isEmpty());
        QVERIFY2(run.err.contains(QStringLiteral("unknown column '%1'").arg(sort)),
                 qPrintable(run.err));
        return;
    }
    QCOMPARE(run.exitCode, 0);
    const QList<QStringList> records = parseCsv(run.out);
    // Ten columns plus the two extras, so every column of the store is shown.
    QCOMPARE(records.first().size(), 12);
    QStringList found;
    for (const QStringList &record : records.mid(1))
        found << record.first();
    QCOMPARE(found, codes);
}

// The panel's counts: the most first, ties in pinyin order.
void TestCli::countBy()
{
    // All three provinces count one, so pinyin decides the order: guangdong, guangxi, jiangsu. The
    // total goes to standard error, as it does for a search.
    const Run run = cli({"search", "--db", m_store, "--trade-code", "C", "--count-by", "省份"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("省份,企业数\n广东省,1\n广西壮族自治区,1\n江苏广陵,1\n"));
    QCOMPARE(run.err, QStringLiteral("总记录：3\n"));
    // E1 and E2 share the trade 电子, giving one line with a count of 2.
    const Run trades = cli({"search", "--db", m_store, "--province", "广", "--count-by", "行业"});
    QCOMPARE(trades.out, QStringLiteral("行业,企业数\n电子,2\n"));
}

void TestCli::search()
{
    QFETCH(QStringList, criteria);
    QFETCH(QStringList, codes);
    const Run run = cli(QStringList{"search", "--db", m_store} + criteria);
    QCOMPARE(run.exitCode, 0);
    // The total line on standard error counts the rows, not the header.
    QCOMPARE(run.err, QStringLiteral("总记录：%1\n").arg(codes.size()));

    // A pipe gets plain UTF-8, without the mark that spreadsheets want.
    QVERIFY(!run.out.startsWith(QChar(0xFEFF)));
    const QList<QStringList> records = parseCsv(run.out);
    // One header record plus one per company, each as wide as the header.
    QCOMPARE(records.size(), codes.size() + 1);
    QCOMPARE(records.first(), header);
    QStringList found;
    for (const QStringList &record : records.mid(1)) {
        QCOMPARE(record.size(), header.size());
        found << record.first();
    }
    QCOMPARE(found, codes);
    // E1's address survives CSV quoting whole, its NULL fax comes out empty, and its integer
    // capital comes out as 100.
    if (codes.contains(QStringLiteral("E1"))) {
        const QStringList &e1 = records[1 + codes.indexOf(QStringLiteral("E1"))];
        QCOMPARE(e1[3], QStringLiteral("上海市, \"浦东\"\n新区"));
        QCOMPARE(e1[9], QString()); // NULL
        QCOMPARE(e1[10], QStringLiteral("100"));
    }
}

void TestCli::sameOutputWithIndexFile_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QStringList>("criteria");
    QTest::addColumn<bool>("onePass");
    // Rows on few of the table's pages are fetched one by one, rows on most
    // of them picked out of a pass over the table, as the costs choose.
    QTest::newRow("a few rows") << 3000 << QStringList{"--company", "第12"} << false;
    // All 60000 rows are in 江苏省.
    QTest::newRow("every row") << 60000 << QStringList{"--province", "江苏"} << true;
    QTest::newRow("none") << 3000 << QStringList{"--company", "不存在"} << false;
    QTest::newRow("two criteria") << 60000 << QStringList{"--address", "前进", "--company", "1"}
                                  << true;
    // 00"电子 matches names whose number ends in 00: 600 of 60000, evenly spread.
    QTest::newRow("one in a hundred, spread")
        << 60000 << QStringList{"--company", "00\"电子"} << false;
    // 5"电子 matches numbers ending in 5: 6000 rows, one in every ten.
    QTest::newRow("one in ten, spread") << 60000 << QStringList{"--company", "5\"电子"} << false;
    // 第5 matches numbers starting with 5: 1 + 10 + 100 + 1000 + 10000 = 11111 rows, 10000 of them
    // in the run 50000 to 59999.
    QTest::newRow("a sixth, mostly side by side")
        << 60000 << QStringList{"--company", "第5"} << true;
}

// The search answers byte for byte the same from SQLite and from an index
// file made by the index command; the command builds none itself.
void TestCli::sameOutputWithIndexFile()
{
    QFETCH(int, rows);
    QFETCH(QStringList, criteria);
    QFETCH(bool, onePass);
    QTemporaryDir dir;
    const QString store = createNumberedStore(dir.path(), rows);
    const QStringList search = QStringList{"search", "--db", store} + criteria;
    // Where the index command writes its file for this store; it is checked before and after the
    // command runs.
    const QString index = StoreCache::cachedIndex(store);
    {
        // The case is on the side of the switch it is meant for.
        const Run statements = cli(search + QStringList{"--sql"});
        // The WHERE clause is taken from the --sql output (the text after WHERE up to the end of
        // the line) and run directly against the store.
        const QString where =
            statements.out.section(QStringLiteral(" WHERE "), 1).section(u'\n', 0, 0);
        const SqliteDatabase db = SqliteDatabase::openReadOnly(store);
        registerJetFunctions(db.handle());
        const auto ids = selectionRowIds(db.handle(), EnterpriseTable::name, where);
        // The row ids must come ascending, and the cost comparison must pick the strategy the data
        // row names, so each row really tests the path it claims to test.
        QVERIFY(ids && RowFetch::ascendingIds(*ids));
        QCOMPARE(RowFetch::cheaperInOnePass(db.handle(), EnterpriseTable::name, "rowid", *ids),
                 onePass);
    }

    const Run plain = cli(search);
    QCOMPARE(plain.exitCode, 0);
    // A search on its own writes no index file.
    QVERIFY(!QFile::exists(index));
    const Run made = cli({"index", store});
    QVERIFY2(made.exitCode == 0, qPrintable(made.err));
    QVERIFY(QFile::exists(index));
    // Without --beside, nothing is written next to the store.
    QVERIFY(!QFile::exists(StoreCache::indexBeside(store)));
    const Run indexed = cli(search);
    QCOMPARE(indexed.exitCode, 0);
    QCOMPARE(indexed.err, plain.err);
    QCOMPARE(indexed.out.toUtf8(), plain.out.toUtf8());
    // The cache file outlives the temporary folder, so it is removed here.
    QVERIFY(QFile::remove(index));
}

// Registers the enum so that QTest data columns can hold it.
Q_DECLARE_METATYPE(Cut)

void TestCli::indexFileCutShort_data()
{
    QTest::addColumn<Cut>("cut");
    QTest::newRow("to 0") << Cut::ToZero;
    QTest::newRow("to half") << Cut::ToHalf;
    QTest::newRow("just past the head") << Cut::PastTheHead;
}

// An index file cut short by another process after one search used it: the
// next search answers as SQLite does, and leaves the file as it found it.
// (Cut short while a search reads it, the file is dropped as the data
// layer's tests show: a program carries no hook for that.)
void TestCli::indexFileCutShort()
{
    QFETCH(Cut, cut);
    QTemporaryDir dir;
    const QString store = createNumberedStore(dir.path(), 3000);
    const QStringList search{"search", "--db", store, "--company", "第12"};
    const QString index = StoreCache::cachedIndex(store);
    const Run plain = cli(search);
    QCOMPARE(plain.exitCode, 0);
    const Run made = cli({"index", store});
    QVERIFY2(made.exitCode == 0, qPrintable(made.err));
    // With the fresh index in place, the search matches the plain one before any cut.
    QCOMPARE(cli(search).out, plain.out);

    const qint64 length = cutLength(index, cut);
    // resize truncates the file in place, as another process would.
    QVERIFY(QFile(index).resize(length));
    const Run after = cli(search);
    QCOMPARE(after.exitCode, 0);
    QCOMPARE(after.err, plain.err);
    QCOMPARE(after.out.toUtf8(), plain.out.toUtf8());
    // The search neither repairs nor removes the cut file: its length is still the cut one.
    QCOMPARE(QFileInfo(index).size(), length);
    QVERIFY(QFile::remove(index));
}

Q_DECLARE_METATYPE(InPlace)

void TestCli::changedInPlace_data()
{
    QTest::addColumn<InPlace>("how");
    QTest::newRow("names changed by SQLite, header and time put back") << InPlace::SqliteHeaderKept;
    QTest::newRow("bytes of names changed in place, time put back") << InPlace::Bytes;
}

// A store changed in place with its size, its time and its header put back:
// the index and the ranks made from its old content answer nothing, and
// the output is what it is with no file at all.
void TestCli::changedInPlace()
{
    QFETCH(InPlace, how);
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("named.dll"));
    // Names alternate between 电子 and 电器 by row id, so the swap moves one name into each group.
    createNamedStore(store);
    // One search matches by content and one sorts by name, so both the index file and the name
    // ranks are in play.
    const QList<QStringList> searches{
        {"search", "--db", store, "--company", "电子"},
        {"search", "--db", store, "--company", "公司", "--sort", EnterpriseTable::companyName}};
    const Run made = cli({"index", store});
    QVERIFY2(made.exitCode == 0, qPrintable(made.err));
    // Running the sorted search also leaves the ranks file that is checked below.
    QList<Run> before;
    for (const QStringList &search : searches)
        before << cli(search);
    QVERIFY(QFile::exists(StoreCache::cachedIndex(store)));
    QVERIFY(QFile::exists(StoreCache::cachedRanks(store, EnterpriseTable::companyName)));

    swapNamesInPlace(store, how);
    // An empty cache folder, so this run uses none of the files made above and sees the store as
    // it now is.
    QTemporaryDir noFiles;
    QProcessEnvironment withoutFiles = QProcessEnvironment::systemEnvironment();
    withoutFiles.insert(QStringLiteral("XDG_CACHE_HOME"), noFiles.path());
    for (qsizetype i = 0; i < searches.size(); ++i) {
        const Run plain = finish(start(searches[i], withoutFiles));
        QCOMPARE(plain.exitCode, 0);
        // The change must show in the output, or the comparison below would prove nothing.
        QVERIFY(plain.out != before[i].out);
        const Run run = cli(searches[i]);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, plain.err);
        // With the stale files still present, the output equals the fresh one.
        QCOMPARE(run.out, plain.out);
    }
}

void TestCli::sortedSameWithAndWithoutFiles_data()
{
    QTest::addColumn<QString>("sort");
    QTest::newRow("names") << EnterpriseTable::companyName;
    QTest::newRow("names, descending") << EnterpriseTable::companyName + QStringLiteral(":desc");
    // Every row of the numbered store has the postcode 021300, so this sort is all ties.
    QTest::newRow("postcodes, few values") << EnterpriseTable::postcode;
}

// A sorted result goes out the same, byte for byte, whether the ranks are
// computed (no file at all), read from the cache, or its rows found by the
// index file.
void TestCli::sortedSameWithAndWithoutFiles()
{
    QFETCH(QString, sort);
    QTemporaryDir dir;
    const QString store = createNumberedStore(dir.path(), 3000);
    const QStringList search{"search", "--db", store, "--company", "电子", "--sort", sort};
    QTemporaryDir noFiles;
    QProcessEnvironment withoutFiles = QProcessEnvironment::systemEnvironment();
    withoutFiles.insert(QStringLiteral("XDG_CACHE_HOME"), noFiles.path());
    const Run plain = finish(start(search, withoutFiles));
    QCOMPARE(plain.exitCode, 0);
    // 3000 rows, every name holding 电子, plus the header line.
    QCOMPARE(plain.out.count(u'\n'), 3001);

    // The column name without any :desc suffix, which is how the ranks file is named.
    const QString column = sort.section(u':', 0, 0);
    // Removes ranks an earlier row may have left in the real cache, so the next run must compute
    // and write them.
    QFile::remove(StoreCache::cachedRanks(store, column));
    const Run computed = cli(search);
    QVERIFY(QFile::exists(StoreCache::cachedRanks(store, column)));
    const Run made = cli({"index", store});
    QVERIFY2(made.exitCode == 0, qPrintable(made.err));
    // This run has both the ranks file and the index file.
    const Run fromFiles = cli(search);
    for (const Run &run : {computed, fromFiles}) {
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, plain.err);
        QCOMPARE(run.out.toUtf8(), plain.out.toUtf8());
    }
    QVERIFY(QFile::remove(StoreCache::cachedIndex(store)));
    QVERIFY(QFile::remove(StoreCache::cachedRanks(store, column)));
}

// `index --beside --ranks` leaves beside the store, under the names the
// program looks for, its index and the ranks of every column, and nothing in
// the cache. A copy of the store and of its files (other inodes, another
// time), as an installer makes, is searched and sorted by them: nothing is
// written to the cache for it, and the output is what it is without files.
void TestCli::preparedBesideTheStore()
{
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("named.dll"));
    createNamedStore(store);
    const Run made = cli({"index", store, "--beside", "--ranks"});
    QVERIFY2(made.exitCode == 0, qPrintable(made.err));
    // The files the program looks for beside the store: its index and one ranks file per column.
    QStringList shipped{StoreCache::indexBeside(store)};
    for (const QString &column : EnterpriseTable::columns())
        shipped << StoreCache::ranksBeside(store, column);
    for (const QString &file : std::as_const(shipped))
        QVERIFY2(QFileInfo(file).isFile(), qPrintable(file));
    QVERIFY(!QFile::exists(StoreCache::cachedIndex(store)));
    QVERIFY(!QFile::exists(StoreCache::cachedRanks(store, EnterpriseTable::companyName)));

    QTemporaryDir installed;
    const QString copy = installed.filePath(QStringLiteral("named.dll"));
    // Each file keeps the part of its name after the store's path: the store itself maps to copy,
    // and a file beside it gets the same suffix beside copy.
    for (const QString &file : std::as_const(shipped) + QStringList{store}) {
        const QString to = copy + file.mid(store.size());
        QVERIFY(QFile::copy(file, to));
        QFile copied(to);
        QVERIFY(copied.open(QIODevice::ReadWrite));
        // A modification time five days ahead on a new inode, so nothing in the copy matches the
        // store it came from by time or file identity.
        QVERIFY(copied.setFileTime(QDateTime::currentDateTime().addDays(5),
                                   QFileDevice::FileModificationTime));
    }
    QTemporaryDir noFiles;
    QProcessEnvironment withoutFiles = QProcessEnvironment::systemEnvironment();
    withoutFiles.insert(QStringLiteral("XDG_CACHE_HOME"), noFiles.path());
    for (const QString &column : {EnterpriseTable::companyName, EnterpriseTable::address}) {
        const QStringList sorted{"search", "--db", copy, "--company", "公司", "--sort", column};
        // Each sorted search first runs with no cache at all, to give the reference output.
        const Run plain = finish(start(sorted, withoutFiles));
        QCOMPARE(plain.exitCode, 0);
        const Run run = cli(sorted);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, plain.err);
        QCOMPARE(run.out, plain.out);
        // The shipped ranks serve the copy, so no ranks file is cached for it.
        QVERIFY(!QFile::exists(StoreCache::cachedRanks(copy, column)));
    }
    QVERIFY(!QFile::exists(StoreCache::cachedIndex(copy)));
}

void TestCli::writesFile_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("file");
    // The format comes from --format or, failing that, from the suffix in any case; .txt falls
    // back to CSV.
    QTest::newRow("xlsx") << QStringList{"--format", "xlsx"} << "a.xlsx";
    QTest::newRow("xlsx by its suffix") << QStringList{} << "b.XLSX";
    QTest::newRow("csv") << QStringList{"--format", "csv"} << "c.csv";
    QTest::newRow("csv by default") << QStringList{} << "d.txt";
}

void TestCli::writesFile()
{
    QFETCH(QStringList, options);
    QFETCH(QString, file);
    QTemporaryDir dir;
    const QString path = dir.filePath(file);
    const Run run =
        cli(QStringList{"search", "--db", m_store, "--province", "广", "--output", path} + options);
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.isEmpty());
    // Two rows match 广, and the total still goes to standard error when the rows go to a file.
    QCOMPARE(run.err, QStringLiteral("总记录：2\n"));
    // The reader goes by the suffix.
    const QString readable = dir.filePath(file.endsWith(QLatin1String(".XLSX"))  ? "b.xlsx"
                                          : file.endsWith(QLatin1String(".txt")) ? "d.csv"
                                                                                 : file);
    if (readable != path)
        QVERIFY(QFile::rename(path, readable));
    const ReadBack back = readBack(readable);
    QVERIFY2(back.error.isEmpty(), qPrintable(back.error));
    QCOMPARE(back.rows.size(), 3);
    QCOMPARE(back.rows[0], header);
    QCOMPARE(back.rows[1][0], QStringLiteral("E1"));
    QCOMPARE(back.rows[1][3], QStringLiteral("上海市, \"浦东\"\n新区"));
    QCOMPARE(back.rows[1][10], QStringLiteral("100")); // a number column, as text
    QCOMPARE(back.rows[2][0], QStringLiteral("E2"));
    // A CSV file begins with the byte-order mark, unlike the piped output that search checks.
    if (readable.endsWith(QLatin1String(".csv")))
        QVERIFY(back.info.value("bom").toBool());
}

// Every output path refuses the database it reads, however spelt, and
// anything but a regular file or a new name; the database stays as it was.
void TestCli::refusedOutput_data()
{
    QTest::addColumn<QStringList>("arguments"); // DB and OUT stand for the paths
    QTest::addColumn<QString>("output");        // in the test's folder; empty: the database
    QTest::addColumn<QString>("refusal");

    // The refusal expected when the output is the store itself or the convert source.
    const QString database = QStringLiteral("它就是正在读取的数据库文件");
    const QStringList search{"search", "--db", "DB", "--province", "广", "--output", "OUT"};
    const QStringList report{"report", "--db", "DB", "--province", "广", "--pdf", "OUT"};
    QTest::newRow("csv over the database") << search << "" << database;
    QTest::newRow("xlsx over the database")
        << search + QStringList{"--format", "xlsx"} << "" << database;
    // sub/../zoradu.dll inside the test folder names the store, since sub exists there.
    QTest::newRow("csv over the database, spelt otherwise")
        << search << "./sub/../zoradu.dll" << database;
    QTest::newRow("pdf over the database") << report << "" << database;
    QTest::newRow("csv to a link to /dev/null") << search << "null"
                                                << "一个字符设备";
    QTest::newRow("pdf to a link to /dev/null") << report << "null"
                                                << "一个字符设备";
    QTest::newRow("csv to a fifo") << search << "fifo"
                                   << "一个命名管道（FIFO）";
    QTest::newRow("csv to a folder") << search << "sub"
                                     << "一个目录";
    // convert reads SRC, the Jet fixture copied into the folder.
    QTest::newRow("convert over a device") << QStringList{"convert", "SRC", "OUT"} << "null"
                                           << "一个字符设备";
    QTest::newRow("convert over its source")
        << QStringList{"convert", "SRC", "OUT"} << "SRC" << database;
    const QStringList index{"index", "DB", "--output", "OUT"};
    QTest::newRow("index over the database") << index << "" << database;
    QTest::newRow("index to a link to /dev/null") << index << "null"
                                                  << "一个字符设备";
}

void TestCli::refusedOutput()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, output);
    QFETCH(QString, refusal);

    QTemporaryDir dir;
    // A fresh copy per row, so a refusal that still wrote something would not spoil the shared
    // store.
    const QString store = dir.filePath(QStringLiteral("zoradu.dll"));
    QVERIFY(QFile::copy(m_store, store));
    const QString source = dir.filePath(QStringLiteral("source.mdb"));
    QVERIFY(QFile::copy(QStringLiteral(QUORVANE_TEST_FIXTURES "/jet/waishang-jackcess-300.mdb"),
                        source));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    // The folder holds each kind of refused target: sub, a symlink to /dev/null, and a fifo made
    // with mode 0600.
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), dir.filePath(QStringLiteral("null"))));
    QVERIFY(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo"))).constData(), 0600) ==
            0);
    // An empty output means the store, SRC means the convert source, and anything else is a name
    // in the folder.
    const QString target = output.isEmpty()  ? store
                           : output == "SRC" ? source
                                             : dir.filePath(output);
    // DB, SRC and OUT in the arguments are replaced by the real paths.
    for (QString &argument : arguments) {
        if (argument == QLatin1String("DB"))
            argument = store;
        else if (argument == QLatin1String("SRC"))
            argument = source;
        else if (argument == QLatin1String("OUT"))
            argument = target;
    }
    const QByteArray storeBefore = contentOf(store);
    const QByteArray sourceBefore = contentOf(source);
    // System entries are listed too, so the fifo is counted along with any stray file.
    const QStringList listing = QDir(dir.path()).entryList(QDir::AllEntries | QDir::System);
    const Run run = cli(arguments);
    // A refusal is a failure at run time, exit 1, not a usage error.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(refusal), qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("不能写入文件")), qPrintable(run.err));
    QCOMPARE(contentOf(store), storeBefore);
    QCOMPARE(contentOf(source), sourceBefore);
    // No new or temporary file appears, and the symlink is not replaced by a regular file.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System), listing);
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("null"))).isSymLink());
}

void TestCli::unwritableOutput_data()
{
    QTest::addColumn<QStringList>("arguments");
    const QStringList search{"search", "--db", "DB", "--province", "广", "--output", "OUT"};
    QTest::newRow("csv") << search;
    QTest::newRow("xlsx") << search + QStringList{"--format", "xlsx"};
    QTest::newRow("pdf") << QStringList{"report", "--db", "DB", "--province", "广", "--pdf", "OUT"};
    QTest::newRow("index") << QStringList{"index", "DB", "--output", "OUT"};
}

// A file that cannot be written fails the command with the reason, in the
// same words whoever writes it, and leaves nothing behind.
void TestCli::unwritableOutput()
{
    QFETCH(QStringList, arguments);
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("zoradu.dll"));
    QVERIFY(QFile::copy(m_store, store));
    for (QString &argument : arguments) {
        if (argument == QLatin1String("DB"))
            argument = store;
        else if (argument == QLatin1String("OUT"))
            argument = dir.filePath(QString(260, u'a'));
    }
    const Run run = cli(arguments);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("文件名太长")), qPrintable(run.err));
    // Hidden files are listed too, so a temporary file left behind would show up.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("zoradu.dll")});
}

void TestCli::interruptedOutput_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("Ctrl+C") << int(SIGINT);
    QTest::newRow("shutdown") << int(SIGTERM);
    QTest::newRow("terminal closed") << int(SIGHUP);
}

// Stopped while its rows go out, the command says so in words and in the
// shell's status (128 plus the signal), not with a total as if it had ended.
void TestCli::interruptedOutput()
{
    QFETCH(int, signal);
    QTemporaryDir dir;
    // Far more than a pipe holds: the command waits on it, its output begun.
    const QString store = createNumberedStore(dir.path(), 20000);
    // 公司 matches all 20000 rows.
    QProcess *process = start({"search", "--db", store, "--company", "公司"});
    // Output has begun, and the process is still running when the signal arrives.
    QVERIFY(process->waitForReadyRead(60000));
    QVERIFY(process->state() == QProcess::Running);
    // ::kill sends the chosen signal to the child's pid, rather than the SIGKILL that
    // QProcess::kill sends.
    QVERIFY(::kill(pid_t(process->processId()), signal) == 0);
    const Run run = finish(process);
    // SIGINT gives 130, SIGTERM 143 and SIGHUP 129. finish reports these only when the program
    // catches the signal and exits by itself.
    QCOMPARE(run.exitCode, 128 + signal);
    QVERIFY2(run.err.contains(QStringLiteral("quorvane-cli search: 已中断，输出的结果不完整")),
             qPrintable(run.err));
    // No total line, so a partial result is never presented as a complete one.
    QVERIFY2(!run.err.contains(QStringLiteral("总记录")), qPrintable(run.err));
}

// Arguments are taken as typed: a leading U+FEFF stays in a criterion, and
// a name that is not UTF-8 is refused by name rather than taken for another.
void TestCli::argumentsAsTyped()
{
    // U+FEFF alone as the province is kept and matches nothing: exit 0, total 0.
    const Run bom = cli({"search", "--db", m_store, "--province", QString(QChar(0xFEFF))});
    QCOMPARE(bom.exitCode, 0);
    QCOMPARE(bom.err, QStringLiteral("总记录：0\n"));

    QTemporaryDir dir;
    // Bytes Qt would turn into U+FFFD go through a shell untouched.
    QProcess process;
    // printf in the shell turns \377 into the byte 0xFF in the output name, and exec makes the
    // shell's exit status the program's own.
    const QByteArray command = "exec '" QUORVANE_BIN_DIR "/quorvane-cli' search --db '" +
                               QFile::encodeName(m_store) +
                               "' --province 广 --output \"$(printf '" +
                               QFile::encodeName(dir.path()) + "/a\\377b.csv')\"";
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromLatin1(command)});
    QVERIFY(process.waitForFinished(60000));
    // A name that is not UTF-8 is a usage error, exit 2.
    QCOMPARE(process.exitCode(), 2);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // The message shows the bad byte escaped as \xFF and names UTF-8.
    QVERIFY2(err.contains(QStringLiteral("a\\xFFb.csv")) && err.contains(QStringLiteral("UTF-8")),
             qPrintable(err));
    // No file was written under any name.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
}

// Without a display, as on a server: the command finds its own way.
void TestCli::reportPdf()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // No platform or display variables, as on a headless server.
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("报表.pdf"));
    const Run run =
        finish(start({"report", "--db", m_store, "--province", "广", "--pdf", pdf}, environment));
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.err.contains(QStringLiteral("总记录：2\n")), qPrintable(run.err));

    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {pdf});
    QVERIFY(info.waitForFinished(30000));
    // The report of two rows fits on one page.
    QVERIFY2(QString::fromUtf8(info.readAllStandardOutput())
                 .contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))),
             "one page");
    QProcess text;
    // pdftotext writes the text to standard output when the output name is -.
    text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    QVERIFY(text.waitForFinished(30000));
    // The CJK font maps some characters to their look-alike Kangxi radicals
    // (广 as ⼴); compatibility normalisation takes them back.
    const QString words =
        QString::fromUtf8(text.readAllStandardOutput()).normalized(QString::NormalizationForm_KC);
    for (const char *expected : {"报表", "企业代码", "广东省", "深圳电子有限公司", "南宁市"})
        QVERIFY2(words.contains(QString::fromUtf8(expected)), expected);
    // E3 is not in the report, since its province does not begin with 广.
    QVERIFY(!words.contains(QStringLiteral("广陵机械")));
}

void TestCli::reportErrors()
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("报表.pdf"));
    const Run missing = cli({"report", "--db", dir.filePath(QStringLiteral("none.dll")),
                             "--province", "广", "--pdf", pdf});
    // A store that is not there fails at run time with exit 1, and the message holds 找不到.
    QCOMPARE(missing.exitCode, 1);
    QVERIFY(missing.err.contains(QStringLiteral("找不到")));
    const Run noFolder = cli({"report", "--db", m_store, "--province", "广", "--pdf",
                              dir.filePath(QStringLiteral("没有/报表.pdf"))});
    QCOMPARE(noFolder.exitCode, 1);
    // A PDF under a folder that does not exist fails, and neither the folder nor any file is
    // created.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
             QStringList{});
}

void TestCli::databaseErrors_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("cause");
    // In the missing case, no file is created at all.
    QTest::newRow("missing") << QByteArray() << "找不到";
    QTest::newRow("text") << QByteArray("企业代码,省份\n") << "不是数据库";
    QTest::newRow("no table") << QByteArray("SQLite") << "没有表";
}

void TestCli::databaseErrors()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, cause);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("数据库.dll"));
    // A real SQLite database whose only table is not the enterprise table.
    if (content == "SQLite") {
        SqliteDatabase db = SqliteDatabase::openForWriting(path);
        db.exec("CREATE TABLE 其他 (a)");
    } else if (!content.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    const Run run = cli({"search", "--db", path, "--province", "广"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.out.isEmpty());
    // The message names the store with native separators and fits on one line.
    QVERIFY2(run.err.contains(QDir::toNativeSeparators(path)), qPrintable(run.err));
    QVERIFY2(run.err.contains(cause), qPrintable(run.err));
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
}

void TestCli::damagedOrUnfinished_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("cause");
    QTest::newRow("swapped leaf pages") << 0 << "已损坏";
    QTest::newRow("hot journal") << 1 << "未完成的写入";
    QTest::newRow("WAL with frames") << 2 << "未完成的写入";
}

void TestCli::damagedOrUnfinished()
{
    // Answering once, the command prints nothing it has not checked: the
    // whole result, or an error and no rows.
    QFETCH(int, kind);
    QFETCH(QString, cause);
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.db"));
    const QString path = dir.filePath(QStringLiteral("zoradu.dll"));
    // 800 long rows spread the table over many leaf pages, which swapLeafPages needs.
    createPagedStore(source, 800);
    // Kind 0 damages a copy's pages, kind 1 leaves a hot journal, and kind 2 leaves a write-ahead
    // log with frames.
    if (kind == 0) {
        QVERIFY(QFile::copy(source, path));
        QVERIFY(swapLeafPages(path));
    } else if (kind == 1) {
        copyWithHotJournal(source, path);
    } else {
        copyWithWalFrames(source, path);
    }
    const Run run = cli({"search", "--db", path, "--company", "电子"});
    QCOMPARE(run.exitCode, 1);
    // On failure, only the first 200 characters of the output are shown.
    QVERIFY2(run.out.isEmpty(), qPrintable(run.out.left(200)));
    QVERIFY2(run.err.contains(QDir::toNativeSeparators(path)), qPrintable(run.err));
    QVERIFY2(run.err.contains(cause), qPrintable(run.err));
}

void TestCli::defaultDatabase()
{
    // Without --db the program's own database is searched: the one in its
    // data directory, which a build may or may not hold.
    const QString own = QDir::cleanPath(QStringLiteral(QUORVANE_BIN_DIR "/../share/quorvane/") +
                                        DatabaseLocation::fileName);
    // Either outcome is accepted, but it must match whether the database is there: if found, a
    // total is printed; if absent, exit 1 and the path that was looked for.
    const Run run = cli({"search", "--province", "广"});
    if (QFile::exists(own)) {
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.err.startsWith(QStringLiteral("总记录：")));
    } else {
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(own), qPrintable(run.err));
    }
}

void TestCli::oddPath()
{
    // The folder name holds spaces, a semicolon, quotes, # and ? and a literal %1. No arg() is
    // applied, so %1 stays as written.
    const QString dir = m_dir.filePath(QStringLiteral(" a;b='c' \"d\" #?%1"));
    QVERIFY(QDir().mkpath(dir));
    const QString path = dir + QStringLiteral("/store.db");
    QVERIFY(QFile::copy(m_store, path));
    const Run run = cli({"search", "--db", path, "--province", "广"});
    QCOMPARE(run.exitCode, 0);
    // The path reaches the store whole, so both 广 rows are found.
    QCOMPARE(run.err, QStringLiteral("总记录：2\n"));
}

void TestCli::readersAtTheSameTime()
{
    // The store stays open here while other programs search it.
    Connection connection;
    connection.setConnectionString(
        DatabaseLocation::connectionString(m_store, DatabaseLocation::password));
    // A query over the whole table, held open while the searches run.
    Query rows(&connection);
    rows.setSelection(QStringLiteral("外商"), QStringLiteral("1=1"));
    rows.open();
    QList<QProcess *> processes;
    // Three searches run at once against the open store.
    for (int i = 0; i < 3; ++i)
        processes << start({"search", "--db", m_store, "--company", "电子"});
    for (QProcess *process : processes) {
        const Run run = finish(process);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, QStringLiteral("总记录：2\n"));
    }
    // The held query still sees all three rows.
    QCOMPARE(rows.recordCount(), 3);
    // Only the store is left, with no journal or other file beside it. QDir::Files leaves out
    // folders such as the one oddPath makes.
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files), QStringList{"zoradu.dll"});
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
