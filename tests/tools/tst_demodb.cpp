// quorvane-demodb: the demo database it writes (the table the program
// expects, with data that is consistent and exercises the search), that the
// same seed gives the same file, and that a failure leaves nothing behind.

#include "data/store/Sqlite.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <functional>
#include <sys/resource.h>

namespace {

// The tool path and its CSV data directory come from build-time macros, so the test runs the
// binary just built and reads the same files it draws its values from.
const QString tool = QStringLiteral(QUORVANE_BIN_DIR "/quorvane-demodb");
const QString dataDir = QStringLiteral(QUORVANE_SOURCE_DIR "/tools/demodb/data");

const QStringList columns = {
    QStringLiteral("企业代码"), QStringLiteral("省份"),     QStringLiteral("公司名称"),
    QStringLiteral("地址"),     QStringLiteral("经营范围"), QStringLiteral("行业代码"),
    QStringLiteral("邮编"),     QStringLiteral("行业"),     QStringLiteral("电话"),
    QStringLiteral("传真"),     QStringLiteral("成立日期"), QStringLiteral("注册资本"),
};
// Indexes into each row of m_rows, following the order of columns; the last two columns have no
// enumerator because no check reads them.
enum Column { Code, Province, Company, Address, Scope, TradeCode, Postcode, Trade, Phone, Fax };

// Outcome of one tool run; exitCode stays -1 when the process timed out or ended by a signal, so a
// comparison with 0 or 1 fails in both cases.
struct Result
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts the tool and waits up to two minutes; inChild, when given, runs in the child after fork
// and before exec, so limits set there apply only to the tool. A timeout returns a default Result
// with empty output.
Result run(const QStringList &arguments, const std::function<void()> &inChild = {})
{
    QProcess process;
    if (inChild)
        process.setChildProcessModifier(inChild);
    process.start(tool, arguments);
    if (!process.waitForFinished(120000))
        return {};
    // An abnormal exit maps to -1, because QProcess's exit code means nothing after a crash.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// The rows of one of the tool's own CSV files (none of them quotes a field).
QList<QStringList> readCsv(const QString &name)
{
    // A missing file yields no rows, which then fails the dependent checks instead of indexing
    // into nothing.
    QFile file(dataDir + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QStringList> rows;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // Index 0 is the header line and is skipped; empty lines, such as the one after a trailing
    // newline, are dropped.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (!lines[i].isEmpty())
            rows << lines[i].split(QLatin1Char(','));
    }
    return rows;
}

QStringList entries(const QString &directory)
{
    // Hidden entries are included, so a leftover dot-file, journal or temporary file shows up in
    // comparisons against a single expected name.
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty array; sameSeedSameFile checks that the first
    // file is non-empty, so two failed reads cannot compare equal.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestDemoDb final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void schema();
    void leavesOnlyTheDatabase();
    void codesAreUnique();
    void placesAreConsistent();
    void industriesAreClasses();
    void namesAndScopesMixScripts();
    void faxesMissTwoWays();
    void searchesFindPlausibleShares_data();
    void searchesFindPlausibleShares();
    void sameSeedSameFile();
    void replacesAnExistingFile();
    void failedWriteLeavesOldFile();
    void badUsage_data();
    void badUsage();

private:
    qint64 count(const QString &condition) const;

    // Share bounds in searchesFindPlausibleShares are fractions of this count, e.g. a lower bound
    // of 0.005 needs at least 5 matching rows of 1000.
    static constexpr int rows = 1000;
    QTemporaryDir m_dir;
    QString m_outputDir;
    QString m_output;
    // Opened read-only once in initTestCase and shared by schema() and count().
    SqliteDatabase m_db;
    QList<QStringList> m_rows; // NULL read as a null QString
};

void TestDemoDb::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // A directory that does not exist yet: the tool makes it.
    m_outputDir = m_dir.filePath(QStringLiteral("share/quorvane"));
    m_output = m_outputDir + QStringLiteral("/zoradu.dll");
    // Seed 11 is repeated in sameSeedSameFile, which regenerates the file and expects identical
    // bytes, so the two runs must change together.
    const Result result = run({QStringLiteral("--rows"), QString::number(rows),
                               QStringLiteral("--seed"), QStringLiteral("11"), m_output});
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));

    m_db = SqliteDatabase::openReadOnly(m_output);
    // Ordering by rowid keeps m_rows in insertion order, so a failure points at the same row on
    // every run.
    SqliteStatement select(m_db.handle(), "SELECT * FROM 外商 ORDER BY rowid");
    while (select.step()) {
        QStringList row;
        for (int c = 0; c < select.columnCount(); ++c)
            row << (select.isNull(c) ? QString() : select.text(c));
        m_rows << row;
    }
    // A failure in initTestCase stops the whole test case, so every later slot can index m_rows
    // and assume the full row count.
    QCOMPARE(m_rows.size(), rows);
}

qint64 TestDemoDb::count(const QString &condition) const
{
    // condition is pasted into the SQL as text, so each caller writes a complete SQL fragment with
    // its own quoting.
    SqliteStatement statement(
        m_db.handle(), (QStringLiteral("SELECT count(*) FROM 外商 WHERE ") + condition).toUtf8());
    // count(*) without GROUP BY returns exactly one row, so a single step reaches the value.
    statement.step();
    return statement.int64(0);
}

void TestDemoDb::schema()
{
    // table_info yields one row per column in declaration order; field 1 is the name and field 2
    // the declared type, which must be TEXT for every column.
    SqliteStatement info(m_db.handle(), "PRAGMA table_info(外商)");
    QStringList names;
    while (info.step()) {
        names << info.text(1);
        QCOMPARE(info.text(2), QStringLiteral("TEXT"));
    }
    QCOMPARE(names, columns);

    // An ordinary rollback-journal file with 4096-byte pages: bytes 18 and
    // 19 of the header are 2 in a WAL database.
    const QByteArray header = contents(m_output).left(100);
    // The magic text every SQLite database file begins with.
    QVERIFY(header.startsWith("SQLite format 3"));
    // The page size is stored big-endian in bytes 16 and 17, e.g. 0x10 then 0x00 gives 4096.
    QCOMPARE((uchar(header[16]) << 8) | uchar(header[17]), 4096);
    QCOMPARE(int(header[18]), 1);
    QCOMPARE(int(header[19]), 1);
}

void TestDemoDb::leavesOnlyTheDatabase()
{
    // Exactly one entry: no temporary, journal or WAL file may remain beside the database once the
    // tool has finished.
    QCOMPARE(entries(m_outputDir), QStringList{QStringLiteral("zoradu.dll")});
    // The file must be readable by users other than its owner.
    QVERIFY(QFile::permissions(m_output) & QFile::ReadOther);
}

void TestDemoDb::codesAreUnique()
{
    // The literal prefix 91, fourteen digits, a digit or X, then one character from a set that
    // leaves out I, O, S, V and Z.
    static const QRegularExpression format(
        QStringLiteral("^91[0-9]{14}[0-9X][0-9A-HJ-NPQRTUWXY]$"));
    QSet<QString> codes;
    for (const QStringList &row : std::as_const(m_rows)) {
        QVERIFY2(format.match(row[Code]).hasMatch(), qPrintable(row[Code]));
        codes.insert(row[Code]);
    }
    // An equal set size means no duplicates: 1000 valid codes with one repeated would give 999.
    QCOMPARE(codes.size(), rows);
}

void TestDemoDb::placesAreConsistent()
{
    QSet<QString> mainland, other;
    for (const QStringList &p : readCsv(QStringLiteral("provinces.csv")))
        (p.value(6) == QLatin1String("yes") ? mainland : other).insert(p[0]);
    // The telephone's area code and the postcode belong to one city of the province.
    QMultiHash<QString, QString> cities;
    for (const QStringList &c : readCsv(QStringLiteral("cities.csv")))
        cities.insert(c[0] + QLatin1Char('|') + c.value(3) + QLatin1Char('|') + c.value(4), c[1]);
    // The searches below count rows of this province, so it must be among those marked "yes".
    QVERIFY(mainland.contains(QStringLiteral("广西壮族自治区")));

    // The area code is 0 plus two or three digits and is captured for the lookup; the local number
    // has eight digits starting with 2 to 8, e.g. "010-62345678" captures "010".
    static const QRegularExpression phone(QStringLiteral("^(0[0-9]{2,3})-[2-8][0-9]{7}$"));
    QSet<QString> seen;
    for (const QStringList &row : std::as_const(m_rows)) {
        QVERIFY2(mainland.contains(row[Province]), qPrintable(row[Province]));
        const QRegularExpressionMatch match = phone.match(row[Phone]);
        QVERIFY2(match.hasMatch(), qPrintable(row[Phone]));
        const QString place =
            row[Province] + QLatin1Char('|') + match.captured(1) + QLatin1Char('|') + row[Postcode];
        const QStringList names = cities.values(place);
        // No key means the area code and postcode do not belong to one city of the row's province,
        // even if each exists somewhere.
        QVERIFY2(!names.isEmpty(), qPrintable(place));
        // The address is in that city.
        QVERIFY2(std::any_of(names.begin(), names.end(),
                             [&](const QString &city) { return row[Address].contains(city); }),
                 qPrintable(row[Address]));
        seen.insert(row[Province]);
    }
    QVERIFY(seen.contains(QStringLiteral("广东省")));
    QVERIFY(seen.contains(QStringLiteral("广西壮族自治区")));
    // No row may come from a province whose field 6 is anything other than "yes".
    QVERIFY(!seen.intersects(other));
}

void TestDemoDb::industriesAreClasses()
{
    QHash<QString, QString> classes;
    for (const QStringList &i : readCsv(QStringLiteral("industries.csv"))) {
        // Only rows marked "class" are kept, so a trade code naming a broader level finds no entry
        // and the QCOMPARE below fails against an empty name.
        if (i.value(2) == QLatin1String("class"))
            classes.insert(i[0], i[1]);
    }
    // One letter A to T and four digits, e.g. "C3911", which the "C39%" search also matches.
    static const QRegularExpression format(QStringLiteral("^[A-T][0-9]{4}$"));
    for (const QStringList &row : std::as_const(m_rows)) {
        QVERIFY2(format.match(row[TradeCode]).hasMatch(), qPrintable(row[TradeCode]));
        QCOMPARE(row[Trade], classes.value(row[TradeCode]));
    }
}

void TestDemoDb::namesAndScopesMixScripts()
{
    static const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    static const QRegularExpression han(QStringLiteral("\\p{Han}"));
    int apostrophes = 0, mixed = 0;
    for (const QStringList &row : std::as_const(m_rows)) {
        QVERIFY2(han.match(row[Company]).hasMatch(), qPrintable(row[Company]));
        // A bool adds as 0 or 1, so these count names rather than characters.
        apostrophes += row[Company].contains(QLatin1Char('\''));
        mixed += row[Company].contains(latin);
    }
    QVERIFY(apostrophes > 0);
    // Apostrophes must appear in some names but in fewer than 50 of 1000, and Latin letters in
    // more than 100.
    QVERIFY(apostrophes < rows / 20);
    QVERIFY(mixed > rows / 10);
    // The case-insensitive scope search meets every spelling.
    for (const char *spelling : {"software", "Software", "SOFTWARE"})
        QVERIFY2(count(QStringLiteral("instr(经营范围, '%1') > 0").arg(QLatin1String(spelling))) >
                     0,
                 spelling);
}

void TestDemoDb::faxesMissTwoWays()
{
    // A SQL NULL and an empty string are counted apart: both must occur, and together they must
    // stay under half the rows, below 500.
    int nulls = 0, empties = 0;
    for (const QStringList &row : std::as_const(m_rows)) {
        if (row[Fax].isNull()) {
            ++nulls;
        } else if (row[Fax].isEmpty()) {
            ++empties;
        } else {
            // Same area code as the telephone.
            QCOMPARE(row[Fax].section(QLatin1Char('-'), 0, 0),
                     row[Phone].section(QLatin1Char('-'), 0, 0));
        }
    }
    QVERIFY(nulls > 0);
    QVERIFY(empties > 0);
    QVERIFY(nulls + empties < rows / 2);
}

void TestDemoDb::searchesFindPlausibleShares_data()
{
    // The benchmark's searches should behave as on real data: neither
    // nothing nor everything, except where meant.
    QTest::addColumn<QString>("condition");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    // Each pair of bounds is a share of rows: 0.005 to 0.10 allows 5 to 100 of 1000 names
    // containing the word.
    QTest::newRow("company 电子") << QStringLiteral("公司名称 LIKE '%电子%'") << 0.005 << 0.10;
    QTest::newRow("province 广") << QStringLiteral("省份 LIKE '广%'") << 0.10 << 0.40;
    QTest::newRow("province 广西") << QStringLiteral("省份 = '广西壮族自治区'") << 0.001 << 0.05;
    QTest::newRow("industry code C39") << QStringLiteral("行业代码 LIKE 'C39%'") << 0.01 << 0.10;
    QTest::newRow("scope software")
        << QStringLiteral("instr(lower(经营范围), 'software') > 0") << 0.005 << 0.10;
    QTest::newRow("industry 制造") << QStringLiteral("行业 LIKE '%制造%'") << 0.25 << 0.70;
    QTest::newRow("address 路") << QStringLiteral("地址 LIKE '%路%'") << 0.50 << 0.95;
    // An upper bound of 1.0 allows every row to match.
    QTest::newRow("company 公司") << QStringLiteral("公司名称 LIKE '%公司%'") << 0.85 << 1.0;
}

void TestDemoDb::searchesFindPlausibleShares()
{
    QFETCH(QString, condition);
    QFETCH(double, low);
    QFETCH(double, high);
    const double share = double(count(condition)) / rows;
    QVERIFY2(share >= low && share <= high, qPrintable(QString::number(share)));
}

void TestDemoDb::sameSeedSameFile()
{
    // again repeats initTestCase's row count and seed and must match byte for byte; other differs
    // only in its seed and must differ.
    const QString again = m_dir.filePath(QStringLiteral("again.db"));
    const QString other = m_dir.filePath(QStringLiteral("other.db"));
    QCOMPARE(run({QStringLiteral("--rows"), QString::number(rows), QStringLiteral("--seed"),
                  QStringLiteral("11"), again})
                 .exitCode,
             0);
    QCOMPARE(run({QStringLiteral("--rows"), QString::number(rows), QStringLiteral("--seed"),
                  QStringLiteral("12"), other})
                 .exitCode,
             0);
    const QByteArray first = contents(m_output);
    QVERIFY(!first.isEmpty());
    QVERIFY(first == contents(again));
    QVERIFY(first != contents(other));
}

void TestDemoDb::replacesAnExistingFile()
{
    const QString path = m_dir.filePath(QStringLiteral("replace/zoradu.dll"));
    // A non-database file already sits at the target, and the tool must replace it.
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("not a database");
    old.close();

    // No --seed is passed; only the row count is checked.
    const Result result = run({QStringLiteral("--rows"), QStringLiteral("10"), path});
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    const SqliteDatabase db = SqliteDatabase::openReadOnly(path);
    SqliteStatement statement(db.handle(), "SELECT count(*) FROM 外商");
    QVERIFY(statement.step());
    QCOMPARE(statement.int64(0), 10);
    // Only the new database remains, with no leftover from the replacement.
    QCOMPARE(entries(QFileInfo(path).path()), QStringList{QStringLiteral("zoradu.dll")});
}

void TestDemoDb::failedWriteLeavesOldFile()
{
    const QString directory = m_dir.filePath(QStringLiteral("full"));
    const QString path = directory + QStringLiteral("/zoradu.dll");
    QVERIFY(QDir().mkpath(directory));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("the previous database");
    old.close();

    // A file size limit makes the disk "full" after 64 KiB; writes then fail
    // with EFBIG instead of killing the process.
    const Result result = run({QStringLiteral("--rows"), QStringLiteral("20000"), path}, [] {
        // The limit is set in the child only, after fork; without ignoring SIGXFSZ the tool would
        // die by signal, run() would report -1, and the comparison with 1 would fail.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{65536, 65536};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    // Exit code 1 for a failed write, apart from the 2 that badUsage expects for usage errors.
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.contains(QDir::toNativeSeparators(path)), qPrintable(result.err));
    // The old file survives unchanged and no partial file is left beside it.
    QCOMPARE(entries(directory), QStringList{QStringLiteral("zoradu.dll")});
    QCOMPARE(contents(path), QByteArray("the previous database"));
}

void TestDemoDb::badUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // A relative output name: badUsage runs the tool in an empty scratch directory, so any file it
    // creates wrongly shows up there.
    const QString out = QStringLiteral("x.db");
    QTest::newRow("no output") << QStringList{} << QStringLiteral("no OUTPUT");
    QTest::newRow("two outputs") << QStringList{out, out} << QStringLiteral("only one OUTPUT");
    QTest::newRow("rows not a number")
        << QStringList{QStringLiteral("--rows"), QStringLiteral("many"), out}
        << QStringLiteral("--rows");
    QTest::newRow("negative rows")
        << QStringList{QStringLiteral("--rows"), QStringLiteral("-5"), out}
        << QStringLiteral("--rows");
    // --rows has no value and there is no output, so only "rows" is required in the message.
    QTest::newRow("rows missing") << QStringList{QStringLiteral("--rows")}
                                  << QStringLiteral("rows");
    QTest::newRow("bad seed") << QStringList{QStringLiteral("--seed"), QStringLiteral("1.5"), out}
                              << QStringLiteral("--seed");
    QTest::newRow("unknown option")
        << QStringList{QStringLiteral("--colour"), out} << QStringLiteral("colour");
}

void TestDemoDb::badUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QTemporaryDir scratch;
    // QProcess is used directly rather than run() because the working directory has to be the
    // scratch directory.
    QProcess process;
    process.setWorkingDirectory(scratch.path());
    process.start(tool, arguments);
    QVERIFY(process.waitForFinished(30000));
    // Every usage error exits with 2.
    QCOMPARE(process.exitCode(), 2);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(err.contains(message), qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("Usage:")), qPrintable(err));
    // A usage error must not create any file.
    QVERIFY(entries(scratch.path()).isEmpty());
}

QTEST_GUILESS_MAIN(TestDemoDb)
#include "tst_demodb.moc"
