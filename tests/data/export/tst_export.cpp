// Writing a result as an Excel workbook or CSV, read back by readers that
// are not ours.

#include "data/export/CsvWriter.h"
#include "data/export/TableExport.h"
#include "data/export/XlsxWriter.h"
#include "data/jet/Connection.h"
#include "data/search/ProposedFileName.h"
#include "data/search/Query.h"
#include "data/search/Search.h"
#include "data/store/DatabaseLocation.h"
#include "data/store/QuorvaneError.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include "ReadBack.h"
#include "TestStores.h"

using TableExport::Format;

namespace {

// Values a spreadsheet likes to spoil: leading zeros, 18 digits, a quote
// and a comma, a line break, a formula, a character beyond the BMP, NULL
// beside an empty text.
const QList<QStringList> storeRows = {
    {"091101080000000001", "北京市", "O\"Neil, 电子", "北京市\n朝阳区", "软件𠀀开发", "I65",
     "010000", "软件", "0451-82345678", QString()},
    {"E2", "广东省", "=1+2", "", "𪚥", "C13", "518000", "电子", "+86 755", "0755-1"},
    {"E3", "江苏省", "昆山电子", "前进路", "Software", "C39", "215300", "电子", QString(),
     QString()},
    {"E4", "上海市", "_x0041_ 公司", "_x_", "", "", "", "", "", "_"},
};

// Builds the company store that every export test reads, at a fixed file name inside the shared
// temporary folder, and returns the path that createCompanyStore gives back. The name is used as
// it stands.
QString makeStore(const QTemporaryDir &dir)
{
    // Each QStringList becomes a QVariantList with one QVariant per QString, so the table gets as
    // many columns as storeRows has strings.
    QList<QVariantList> rows;
    for (const QStringList &row : storeRows)
        rows << QVariantList(row.cbegin(), row.cend());
    return createCompanyStore(dir.filePath(QStringLiteral("zoradu.dll")),
                              companyRows(EnterpriseTable::columns(), rows));
}

// Sets only the three fields that proposedFileName_data varies. Every other field keeps
// SearchCriteria's default.
SearchCriteria criteria(const QString &tradeCode, const QString &company, const QString &province)
{
    SearchCriteria result;
    result.tradeCode = tradeCode;
    result.companyName = company;
    result.province = province;
    return result;
}

// Returns the file's whole content. If the file cannot be opened it returns an empty array, so a
// missing file fails a byte comparison instead of aborting the test.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The slots share one store and one open connection, set up by initTestCase. Each slot that opens
// rows replaces m_rows, so no slot depends on a cursor left by another.
class TestExport final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void readsBack_data();
    void readsBack();
    void workbookLayout();
    void csvBytes();
    void csvFormulaGuard_data();
    void csvFormulaGuard();
    void cancelOrFailureLeavesFiles_data();
    void cancelOrFailureLeavesFiles();
    void cancelWhileFinishing_data();
    void cancelWhileFinishing();
    void missingFolder_data();
    void missingFolder();
    void tooManyRowsForAWorksheet();
    void proposedFileName_data();
    void proposedFileName();

private:
    void openRows(const QString &sql);
    void openSelection(const QString &where);

    // Holds the store and most output files for the whole run, and is removed when the test object
    // is destroyed.
    QTemporaryDir m_dir;
    Connection m_connection;
    // openRows and openSelection put a new Query here and destroy the previous one.
    // TableExport::fromQuery reads from whichever query is current.
    std::unique_ptr<Query> m_rows;
};

// Must run before any other slot, because every slot queries through this connection.
void TestExport::initTestCase()
{
    m_connection.setConnectionString(
        DatabaseLocation::connectionString(makeStore(m_dir), DatabaseLocation::password));
    m_connection.open();
}

// Runs the statement exactly as written, so the result set holds whatever rows and order the SQL
// gives.
void TestExport::openRows(const QString &sql)
{
    m_rows = std::make_unique<Query>(&m_connection);
    m_rows->setSql(sql);
    m_rows->open();
}

// Rows of 外商 kept as row ids, as the search opens them.
void TestExport::openSelection(const QString &where)
{
    // Replacing the pointer first destroys the old query, which was opened on the same connection.
    m_rows = std::make_unique<Query>(&m_connection);
    m_rows->setSelection(QStringLiteral("外商"), where);
    m_rows->open();
}

// The sql column holds either a whole SELECT or only a WHERE clause. readsBack tells the two apart
// by the SELECT prefix, and "1=1" selects every row.
void TestExport::readsBack_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("file");
    // A selection keeps row ids; any other statement is read whole. Either
    // way the file has the set's rows in the set's order.
    const QString keyset = QStringLiteral("1=1");
    // The descending order differs from insertion order, which proves the file follows the set.
    // Text order puts "0" before "E", so the rows come out as E4, E3, E2, then the 18-digit code.
    const QString whole = QStringLiteral("SELECT * FROM 外商 ORDER BY 企业代码 DESC");
    QTest::newRow("xlsx, row ids") << keyset << "a.xlsx";
    QTest::newRow("xlsx, read whole") << whole << "b.xlsx";
    QTest::newRow("csv, row ids") << keyset << "a.csv";
    QTest::newRow("csv, read whole") << whole << "b.csv";
}

void TestExport::readsBack()
{
    QFETCH(QString, sql);
    QFETCH(QString, file);
    if (sql.startsWith(QLatin1String("SELECT")))
        openRows(sql);
    else
        openSelection(sql);
    m_rows->moveTo(1);
    const QString path = m_dir.filePath(file);
    // The format is chosen from the path, so each data row tests the writer that matches its file
    // name.
    QVERIFY(TableExport::exportTable(TableExport::fromQuery(*m_rows), path,
                                     TableExport::formatForFile(path)));
    QCOMPARE(m_rows->currentRow(), 1);

    const ReadBack back = readBack(path);
    QVERIFY2(back.error.isEmpty(), qPrintable(back.error));
    // One header row plus one row per record.
    QCOMPARE(back.rows.size(), m_rows->recordCount() + 1);
    // The header row must equal the query's field names, in the query's order.
    QCOMPARE(back.rows.first(), m_rows->fieldNames());
    const bool xlsx = file.endsWith(QLatin1String("xlsx"));
    for (int r = 0; r < m_rows->recordCount(); ++r) {
        QStringList expected;
        for (int c = 0; c < m_rows->fieldNames().size(); ++c) {
            const QVariant value = m_rows->value(r, c);
            // A workbook leaves NULL and empty cells out; CSV writes both as
            // an empty field.
            // CSV guards a cell a spreadsheet would run as a formula.
            const QByteArray utf8 = value.toString().toUtf8();
            // looksLikeFormula takes UTF-8 bytes, so the text is converted first. The check
            // applies only to CSV, because the workbook stores such text as plain strings.
            const bool guarded = !xlsx && TableExport::CsvWriter::looksLikeFormula(std::string_view(
                                              utf8.constData(), size_t(utf8.size())));
            // For example, E2's company "=1+2" is expected as "'=1+2" in CSV and unchanged in the
            // workbook, and an empty cell is expected as a null string in the workbook.
            expected << (xlsx && value.toString().isEmpty() ? QString()
                         : guarded                          ? QLatin1Char('\'') + value.toString()
                                                            : value.toString());
        }
        QCOMPARE(back.rows[r + 1], expected);
    }
    // The set of cell types read back must contain exactly one entry.
    if (xlsx) // every value text: no number, no formula
        QCOMPARE(back.info.value("types").toArray(), QJsonArray{"s"});
    else
        QVERIFY(back.info.value("bom").toBool());
}

// Checks the sheet's shape: one sheet named after the table, panes frozen at A2 so the header row
// stays visible, and an auto filter over A1:J5. That range is ten columns (A to J) by the header
// plus the four store rows.
void TestExport::workbookLayout()
{
    openSelection(QStringLiteral("1=1"));
    const QString path = m_dir.filePath(QStringLiteral("layout.xlsx"));
    QVERIFY(TableExport::exportTable(TableExport::fromQuery(*m_rows), path, Format::Xlsx));
    const ReadBack back = readBack(path);
    QVERIFY2(back.error.isEmpty(), qPrintable(back.error));
    QCOMPARE(back.info.value("sheets").toInt(), 1);
    QCOMPARE(back.info.value("title").toString(), QStringLiteral("外商"));
    QCOMPARE(back.info.value("freeze").toString(), QStringLiteral("A2"));
    QCOMPARE(back.info.value("filter").toString(), QStringLiteral("A1:J5"));
    // Every entry that the reader reports under "bold" must be true.
    for (const QJsonValue &bold : back.info.value("bold").toArray())
        QVERIFY(bold.toBool());
    // Sized to content: the 18-digit code is wider than the two-character
    // province, and the widths stay within bounds.
    const QJsonArray widths = back.info.value("widths").toArray();
    // One width per column of the store.
    QCOMPARE(widths.size(), 10);
    QVERIFY(widths[0].toDouble() >= 18);
    QVERIFY(widths[1].toDouble() < widths[0].toDouble());
    for (const QJsonValue &width : widths)
        QVERIFY(width.toDouble() > 0 && width.toDouble() <= 62);
}

// A spreadsheet runs a cell that starts with =, +, -, @, a tab or a
// carriage return; such cells get an apostrophe, numbers and telephone
// numbers stay as they are, and the raw option writes every cell as stored.
void TestExport::csvFormulaGuard_data()
{
    // Each row gives the bytes stored in a cell and the exact bytes the guarded writer must
    // produce for it.
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("guarded");

    QTest::newRow("formula") << QByteArray("=1+1") << QByteArray("'=1+1");
    QTest::newRow("command") << QByteArray("=cmd|' /C calc'!A0")
                             << QByteArray("'=cmd|' /C calc'!A0");
    QTest::newRow("plus, then a call") << QByteArray("+SUM(A1)") << QByteArray("'+SUM(A1)");
    QTest::newRow("minus, then a call") << QByteArray("-2+3+cmd|x") << QByteArray("'-2+3+cmd|x");
    QTest::newRow("at") << QByteArray("@SUM(A1)") << QByteArray("'@SUM(A1)");
    QTest::newRow("tab") << QByteArray("\t=1") << QByteArray("'\t=1");
    // A carriage return makes CSV quote the field, so the apostrophe goes inside the quotes.
    QTest::newRow("carriage return, quoted too") << QByteArray("\r=1") << QByteArray("\"'\r=1\"");
    // The guard comes first, then the embedded quotes are doubled and the whole field is quoted
    // because of the comma and the quotes.
    QTest::newRow("quote and comma after the guard")
        << QByteArray("=A1,\"x\"") << QByteArray("\"'=A1,\"\"x\"\"\"");
    // A plus sign followed by digits and spaces counts as a telephone number and stays unguarded,
    // and so does the form with parentheses.
    QTest::newRow("telephone") << QByteArray("+86 10 6552 9988") << QByteArray("+86 10 6552 9988");
    QTest::newRow("telephone with parentheses")
        << QByteArray("+86 (0512) 5763-1234") << QByteArray("+86 (0512) 5763-1234");
    // A dash on its own, a negative number and a slash date all start with a minus sign but are
    // left alone.
    QTest::newRow("a dash alone") << QByteArray("-") << QByteArray("-");
    QTest::newRow("negative number") << QByteArray("-1.5") << QByteArray("-1.5");
    QTest::newRow("date with slashes") << QByteArray("-2024/01/02") << QByteArray("-2024/01/02");
    QTest::newRow("equals inside") << QByteArray("a=b") << QByteArray("a=b");
    QTest::newRow("Chinese") << QByteArray("电子") << QByteArray("电子");
    QTest::newRow("empty") << QByteArray("") << QByteArray("");
}

// Writes a one-column CSV whose header and only row both hold the value, with no byte order mark
// and LF endings. The output is therefore exactly two identical lines.
void TestExport::csvFormulaGuard()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, guarded);

    const auto write = [&](bool guard) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        TableExport::CsvWriter writer(
            &buffer, {.byteOrderMark = false, .crlf = false, .guardFormulas = guard});
        writer.writeHeader({QString::fromUtf8(value)});
        // The FieldView points into value, which outlives the write.
        const FieldView field{value.constData(), value.size()};
        writer.writeRow(std::span<const FieldView>(&field, 1));
        writer.finish();
        return buffer.data();
    };
    // The header is guarded just like a data cell.
    QCOMPARE(write(true), guarded + '\n' + guarded + '\n');
    // The guarded form must not itself look like a formula, so guarding a second time would change
    // nothing. An empty value is exempt.
    QVERIFY(!TableExport::CsvWriter::looksLikeFormula(
                std::string_view(guarded.constData(), size_t(guarded.size()))) ||
            guarded.isEmpty());
    // Raw: as stored, quoted only where CSV needs it.
    const QByteArray raw = write(false);
    const bool quoted =
        value.contains(',') || value.contains('"') || value.contains('\r') || value.contains('\n');
    // Values that need CSV quoting are not compared in raw form, because their quoted bytes are
    // already covered by the guarded rows.
    if (!quoted)
        QCOMPARE(raw, value + '\n' + value + '\n');
}

// Compares exact bytes: a UTF-8 byte order mark, comma-separated fields and CRLF endings. E3's
// null telephone and fax come out as the two empty fields at the end, ",,".
void TestExport::csvBytes()
{
    openSelection(QStringLiteral("企业代码 = 'E3'"));
    const QString path = m_dir.filePath(QStringLiteral("bytes.csv"));
    QVERIFY(TableExport::exportTable(TableExport::fromQuery(*m_rows), path, Format::Csv));
    QCOMPARE(contentOf(path),
             QByteArray("\xEF\xBB\xBF"
                        "企业代码,省份,公司名称,地址,经营范围,行业代码,邮编,"
                        "行业,电话,传真\r\n"
                        "E3,江苏省,昆山电子,前进路,Software,C39,215300,电子,,\r\n"));
}

// Builds eight rows: each of the two formats, each with and without an older file at the path,
// each ending in either a cancel or a read failure.
void TestExport::cancelOrFailureLeavesFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<bool>("existing");
    for (const char *file : {"c.xlsx", "c.csv"}) {
        for (const bool existing : {false, true}) {
            const QByteArray tag = QByteArray(file) + (existing ? ", over a file" : "");
            QTest::newRow(tag + ", cancel") << QString::fromLatin1(file) << true << existing;
            QTest::newRow(tag + ", read failure") << QString::fromLatin1(file) << false << existing;
        }
    }
}

// Uses its own temporary folder so that the listing at the end sees only what this export left
// behind.
void TestExport::cancelOrFailureLeavesFiles()
{
    QFETCH(QString, file);
    QFETCH(bool, cancel);
    QFETCH(bool, existing);
    QTemporaryDir dir;
    const QString path = dir.filePath(file);
    if (existing) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("older file");
    }
    // Rows that go wrong after the second.
    TableExport::Source source;
    source.columns = QStringList{"a", "b"};
    source.rows = 5;
    // Declares five rows. The walk throws on the third row when the case is a read failure, and
    // otherwise stops as soon as visit returns false.
    source.walk = [cancel](const RowVisitor &visit) {
        const FieldView row[2] = {{"1", 1}, {"2", 1}};
        for (int i = 0; i < 5; ++i) {
            if (i == 2 && !cancel)
                throw QuorvaneError(QStringLiteral("读取失败"));
            if (!visit(row))
                return false;
        }
        return true;
    };
    int told = 0;
    // The first call returns true. From the second call on it returns done < 1, so the export is
    // cancelled at the second call once at least one row is done.
    const auto progress = [&told](qint64 done, qint64) { return ++told < 2 || done < 1; };
    // A cancel makes exportTable return false, while the thrown QuorvaneError must pass through to
    // the caller unchanged.
    if (cancel) {
        QVERIFY(
            !TableExport::exportTable(source, path, TableExport::formatForFile(path), progress));
    } else {
        QVERIFY_THROWS_EXCEPTION(
            QuorvaneError,
            TableExport::exportTable(source, path, TableExport::formatForFile(path)));
    }
    // The listing includes hidden files, so no temporary file may be left behind. An older file
    // must survive with its content untouched.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             existing ? QStringList{file} : QStringList{});
    if (existing)
        QCOMPARE(contentOf(path), QByteArray("older file"));
}

// Cancels either at the first progress call or at the third, each with and without an older file.
void TestExport::cancelWhileFinishing_data()
{
    QTest::addColumn<int>("calls");
    QTest::addColumn<bool>("existing");
    // The first call comes as the archive starts, the later ones with its bytes.
    for (const int calls : {1, 3}) {
        QTest::addRow("call %d", calls) << calls << false;
        QTest::addRow("call %d, over a file", calls) << calls << true;
    }
}

// Once every row is in, the workbook is still cancelled at once, and told
// of the bytes of the file as they go.
void TestExport::cancelWhileFinishing()
{
    QFETCH(int, calls);
    QFETCH(bool, existing);
    openSelection(QStringLiteral("1=1"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("c.xlsx"));
    if (existing) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("older file");
    }
    int told = 0;
    qint64 lastDone = -1;
    bool forward = true;
    QVERIFY(!TableExport::exportTable(TableExport::fromQuery(*m_rows), path, Format::Xlsx, {},
                                      [&](qint64 done, qint64 total) {
                                          // Every call must report a done count that does not go
                                          // down, is at most total, and a total above zero.
                                          forward &= done >= lastDone && done <= total && total > 0;
                                          lastDone = done;
                                          return ++told < calls;
                                      }));
    QCOMPARE(told, calls);
    QVERIFY(forward);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             existing ? QStringList{QStringLiteral("c.xlsx")} : QStringList{});
    if (existing)
        QCOMPARE(contentOf(path), QByteArray("older file"));
}

// Each row gives a file name relative to the shared folder and a text that the error message must
// contain.
void TestExport::missingFolder_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("cause");
    QTest::newRow("no such folder") << "没有这个文件夹/结果.xlsx"
                                    << "不存在";
    QTest::newRow("no such folder, csv") << "没有这个文件夹/结果.csv"
                                         << "不存在";
    // Past the 255 bytes a folder takes for a name; not the words of a full
    // disk, whatever the system's own say.
    QTest::newRow("name too long") << QString(260, u'a') + ".xlsx"
                                   << "文件名太长";
    // The same case is tested for CSV, because each writer opens its file separately.
    QTest::newRow("name too long, csv") << QString(260, u'a') + ".csv"
                                        << "文件名太长";
    // Ninety characters, but three bytes each.
    QTest::newRow("name too long in bytes") << QString(90, u'名') + ".csv"
                                            << "文件名太长";
}

// Every failure to write names the file and its cause in the user's terms.
void TestExport::missingFolder()
{
    QFETCH(QString, file);
    QFETCH(QString, cause);
    openSelection(QStringLiteral("1=1"));
    const QString path = m_dir.filePath(file);
    // exportTable must throw. Returning at all, whether it reports success or failure, fails the
    // test.
    try {
        TableExport::exportTable(TableExport::fromQuery(*m_rows), path,
                                 TableExport::formatForFile(path));
        QFAIL("no error");
    } catch (const QuorvaneError &error) {
        // The message must hold the file's name, not only its folder, plus the expected cause. It
        // must never contain the text 磁盘.
        QVERIFY2(error.message().contains(QFileInfo(path).fileName()), qPrintable(error.message()));
        QVERIFY2(error.message().contains(cause), qPrintable(error.message()));
        QVERIFY2(!error.message().contains(QStringLiteral("磁盘")), qPrintable(error.message()));
    }
}

// The walk visits no row at all, so the error can only come from the declared row count, which is
// one more than maxXlsxRows.
void TestExport::tooManyRowsForAWorksheet()
{
    TableExport::Source source;
    source.columns = QStringList{"a"};
    source.rows = TableExport::maxXlsxRows + 1;
    source.walk = [](const RowVisitor &) { return true; };
    const QString path = m_dir.filePath(QStringLiteral("big.xlsx"));
    try {
        TableExport::exportTable(source, path, Format::Xlsx);
        QFAIL("no error");
    } catch (const QuorvaneError &error) {
        // The message must give the number 1048575 and point to CSV as the way out.
        QVERIFY2(error.message().contains(QStringLiteral("1048575")), qPrintable(error.message()));
        QVERIFY2(error.message().contains(QStringLiteral("CSV")), qPrintable(error.message()));
    }
    // No workbook file may be created when the count is refused.
    QVERIFY(!QFile::exists(path));
}

// The name starts with a fixed prefix and is followed by the criteria in tradeCode, company,
// province order, each joined by an underscore.
void TestExport::proposedFileName_data()
{
    QTest::addColumn<SearchCriteria>("criteria");
    QTest::addColumn<QString>("name");
    // Surrounding spaces of a criterion are dropped.
    QTest::newRow("company") << criteria({}, QStringLiteral(" 电子 "), {})
                             << "外商企业_电子_20261212.xlsx";
    QTest::newRow("in the search's order")
        << criteria("C13", "电子", "广") << "外商企业_C13_电子_广_20261212.xlsx";
    // Each of the nine characters a/\:*?"<>| that a file name cannot hold becomes an underscore.
    QTest::newRow("what a name cannot hold")
        << criteria({}, QStringLiteral("a/b\\c:d*e?f\"g<h>i|j"), {})
        << "外商企业_a_b_c_d_e_f_g_h_i_j_20261212.xlsx";
}

void TestExport::proposedFileName()
{
    QFETCH(SearchCriteria, criteria);
    QFETCH(QString, name);
    // A fixed date is passed in, so the expected names can end in that date as yyyyMMdd before the
    // suffix that Format::Xlsx gives.
    QCOMPARE(::proposedFileName(criteria, QDate(2026, 12, 12), TableExport::suffix(Format::Xlsx)),
             name);
}

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(TestExport)
#include "tst_export.moc"
