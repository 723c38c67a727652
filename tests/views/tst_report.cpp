/*
 * Checks the printed report of a search result: how long field texts are broken into lines, how
 * rows are split into pages (10 below the title on page 1, 11 on each page after), the column
 * geometry of the template, the print hook of each column, and what is painted onto images and
 * into PDFs. Most tests build a fresh store through Result, open the query, and call
 * TfrmQRep::prepare before reading, previewing, exporting or printing its report. PDF checks read
 * the file back with pdfinfo and pdftotext, and skip when pdftotext is not installed. The
 * permission tests change the process umask around one write only.
 */
#include "OwnSettings.h"
#include "data/export/TableExport.h"
#include "data/jet/Connection.h"
#include "data/report/ReportLayout.h"
#include "data/search/DataSource.h"
#include "data/search/Query.h"
#include "data/store/DatabaseLocation.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/QuorvaneError.h"
#include "data/store/Sqlite.h"
#include "views/ErrorHandler.h"
#include "views/PreviewFrm.h"
#include "views/QRepFrm.h"
#include "views/ReportRenderer.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontInfo>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QProgressDialog>
#include <QRawFont>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QToolBar>

#include <functional>

#include <sys/stat.h>
#include "TestStores.h"

using namespace ReportLayout;

namespace {

// Twenty characters: lines of 8, 8 and 4 at the company name's break width.
const QString longCompanyName = QStringLiteral("苏州工业园区华泰精密电子科技股份有限公司");
// Thirteen characters: at the telephone's break width of 11 they become a line of 11 and a line of
// 2.
const QString thirteenDigits = QStringLiteral("0512676123456");

// Changes the ten values of a row (0-based) before it is stored.
using RowEdit = std::function<void(int row, QStringList &values)>;

// A store with the table the program reads, and rows of the ten columns.
QString makeStore(const QTemporaryDir &dir, int rows, const RowEdit &edit = {})
{
    // The row at index i becomes one company.
    QList<QVariantList> companies;
    for (int i = 0; i < rows; ++i) {
        // The code is "3205" and the row index padded to 8 digits, so row 24 is 320500000024. Row
        // 0 alone gets the long name and the 13-digit telephone, which puts the line breaks in the
        // first row of page 1.
        QStringList values = {QStringLiteral("3205%1").arg(i, 8, 10, QLatin1Char('0')),
                              QStringLiteral("江苏省"),
                              i == 0 ? longCompanyName
                                     : QStringLiteral("昆山第%1电子有限公司").arg(i + 1),
                              QStringLiteral("昆山市开发区前进东路%1号").arg(i + 1),
                              QStringLiteral("生产电子元器件、集成电路，销售自产产品"),
                              QStringLiteral("C3971"),
                              QStringLiteral("215300"),
                              QStringLiteral("电子元件制造"),
                              i == 0 ? thirteenDigits : QStringLiteral("0512-57701234"),
                              QStringLiteral("0512-57705678")};
        // The edit runs after the defaults, so it may replace any value. The values follow the
        // order of EnterpriseTable::columns(), which companyRows pairs them with.
        if (edit)
            edit(i, values);
        companies << QVariantList(values.cbegin(), values.cend());
    }
    return createCompanyStore(dir.filePath(QStringLiteral("store.db")),
                              companyRows(EnterpriseTable::columns(), companies));
}

// A search result over a fresh store, as the main window holds it.
struct Result
{
    // Members are built in their declared order before this body runs: the folder first, and the
    // query after the connection it points to. They are destroyed in reverse, so the folder and
    // its store outlive both.
    explicit Result(int rows, const RowEdit &edit = {})
    {
        connection.setConnectionString(DatabaseLocation::connectionString(
            makeStore(dir, rows, edit), DatabaseLocation::password));
        // The query is opened before it is handed to any test, as it is when the main window holds
        // a search result.
        query.setSql(QStringLiteral("SELECT * FROM 外商"));
        query.open();
    }

    QTemporaryDir dir;
    Connection connection;
    Query query{&connection};
};

// The page sizes are gathered into a plain list so that QCOMPARE shows all of them on a mismatch.
QList<int> rowCounts(const QList<Page> &pages)
{
    QList<int> counts;
    for (const Page &page : pages)
        counts << page.rowCount;
    return counts;
}

// Qt writes the text of a PDF glyph as the lowest code point the font
// maps to it, and CJK fonts give many ideographs the glyph of a Kangxi
// radical (行 and ⾏): compatibility normalisation reads them back.
QString run(const QString &program, const QStringList &arguments, bool normalized = true)
{
    QProcess process;
    process.start(program, arguments);
    // A tool that fails, or runs past 30 s, gives an empty string, which makes the calling check
    // fail on empty text instead of waiting.
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return QString();
    const QString text = QString::fromUtf8(process.readAllStandardOutput());
    // The Kangxi radicals decompose to the unified ideographs under NFKC. provincesAsTyped passes
    // false to keep any radical visible.
    return normalized ? text.normalized(QString::NormalizationForm_KC) : text;
}

// Every province of the demo data, as its generator reads them.
QStringList demoProvinces()
{
    // The file is read from the source tree through the QUORVANE_SOURCE_DIR macro. A missing file
    // gives an empty list, which provincesAsTyped rejects by asking for at least 34 provinces.
    QFile cities(QStringLiteral(QUORVANE_SOURCE_DIR "/tools/demodb/data/cities.csv"));
    if (!cities.open(QIODevice::ReadOnly))
        return {};
    QStringList provinces;
    cities.readLine(); // the header
    while (!cities.atEnd()) {
        // The province is the first comma-separated field of a line. Repeats are skipped and the
        // order of first appearance is kept.
        const QString province =
            QString::fromUtf8(cities.readLine()).section(QLatin1Char(','), 0, 0);
        if (!province.isEmpty() && !provinces.contains(province))
            provinces << province;
    }
    return provinces;
}

// How a test writes an output file.
enum class Output { Csv, Xlsx, ExportedPdf, PrintedPdf };

// Writes the result to path as kind; false when it did not.
bool writeOutput(Output kind, Query &rows, const QString &path)
{
    // CSV and workbook output go through TableExport with no report. Both PDF kinds first need
    // TfrmQRep::prepare.
    if (kind == Output::Csv || kind == Output::Xlsx)
        return TableExport::exportTable(TableExport::fromQuery(rows), path,
                                        kind == Output::Csv ? TableExport::Format::Csv
                                                            : TableExport::Format::Xlsx);
    TfrmQRep report(&rows);
    report.prepare();
    if (kind == Output::ExportedPdf)
        return report.exportPdf(path);
    // A printed PDF goes through the same printer setup and print() call as paper, not through
    // exportPdf.
    QPrinter printer(QPrinter::HighResolution);
    ReportRenderer::setUpPrinter(printer);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    return report.print(&printer);
}

} // namespace

// Registering Output lets it be a QTest data column.
Q_DECLARE_METATYPE(Output)

class TestReport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The file dialog keeps its last folder in the user's settings.
    void initTestCase() { useOwnSettings(); }
    // The error presenter is put back to its default after each test function.
    void cleanup() { ErrorHandler::resetPresenter(); }

    void breakIntoLines_data();
    void breakIntoLines();
    void pagination_data();
    void pagination();
    void templateGeometry();
    void printHooks_data();
    void printHooks();

    void walkLeavesTheLastRow();
    void walkOfNoRows();
    void pageArithmetic_data();
    void pageArithmetic();
    void oneLineTextNarrowed_data();
    void oneLineTextNarrowed();
    void linesBeyondTheBoxDropped_data();
    void linesBeyondTheBoxDropped();
    void creditCodeInsideItsCell();
    void previewShowsTheRightRows();

    void songFaceCoversTheText();
    void pdf_data();
    void pdf();
    void pdfExportFailure();
    void printPageRange();
    void provincesAsTyped_data();
    void provincesAsTyped();
    void outputPermissions_data();
    void outputPermissions();
};

void TestReport::breakIntoLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("expected");

    const QString cr = QStringLiteral("\r");
    // A \r goes after every 8 characters: ten give 8 and 2.
    QTest::newRow("ten at 8") << "ABCDEFGHIJ" << 8 << "ABCDEFGH" + cr + "IJ";
    QTest::newRow("exactly 8") << "ABCDEFGH" << 8 << "ABCDEFGH";
    // When the length is a multiple of the width, no \r trails the last line.
    QTest::newRow("exactly 16: no break at the end")
        << "ABCDEFGHIJKLMNOP" << 8 << "ABCDEFGH" + cr + "IJKLMNOP";
    QTest::newRow("20 Chinese: 8, 8, 4")
        << longCompanyName << 8
        << longCompanyName.left(8) + cr + longCompanyName.mid(8, 8) + cr + longCompanyName.mid(16);
    QTest::newRow("13-digit telephone at 11") << thirteenDigits << 11 << "05126761234" + cr + "56";
    QTest::newRow("width 1") << "ABC" << 1 << "A" + cr + "B" + cr + "C";
    QTest::newRow("empty") << "" << 8 << "";
    // U+20000.. are outside the BMP: two UTF-16 units, one character.
    QTest::newRow("supplementary plane")
        << QStringLiteral("𠀀𠀁𠀂𠀃𠀄") << 2
        << QStringLiteral("𠀀𠀁") + cr + QStringLiteral("𠀂𠀃") + cr + QStringLiteral("𠀄");
    // Width counts code points, not UTF-16 units: a𠀀b is 3 characters in 4 units, and the break
    // never falls between a pair.
    QTest::newRow("supplementary not split at an odd width")
        << QStringLiteral("a𠀀b𠀁") << 3 << QStringLiteral("a𠀀b") + cr + QStringLiteral("𠀁");
    // \r and \n count as ordinary characters, so "AB\r\n" fills the first 4 places and a break
    // follows it.
    QTest::newRow("existing line breaks count as characters")
        << "AB\r\nCDEFGH" << 4 << "AB\r\n" + cr + "CDEF" + cr + "GH";
    // A width of zero or less returns the text unchanged.
    QTest::newRow("width 0 leaves the text") << "ABCDEFGHIJ" << 0 << "ABCDEFGHIJ";
    QTest::newRow("negative width leaves the text") << "ABCDEFGHIJ" << -3 << "ABCDEFGHIJ";
}

void TestReport::breakIntoLines()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(QString, expected);
    QCOMPARE(BreakIntoLines(text, width), expected);
}

void TestReport::pagination_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QList<int>>("perPage");

    // An empty result still gets one page, with no rows under the title and header.
    QTest::newRow("none: title and header only") << 0 << QList<int>{0};
    QTest::newRow("1") << 1 << QList<int>{1};
    QTest::newRow("10: first page full") << 10 << QList<int>{10};
    QTest::newRow("11") << 11 << QList<int>{10, 1};
    QTest::newRow("21") << 21 << QList<int>{10, 11};
    QTest::newRow("25") << 25 << QList<int>{10, 11, 4};
    QTest::newRow("32") << 32 << QList<int>{10, 11, 11};
    // 1000 rows are 10 on the first page plus 90 × 11 = 990 after it: 91 pages.
    QTest::newRow("1000: 91 pages") << 1000 << [] {
        QList<int> pages{10};
        for (int i = 0; i < 90; ++i)
            pages << 11;
        return pages;
    }();
}

void TestReport::pagination()
{
    QFETCH(int, rows);
    QFETCH(QList<int>, perPage);
    const QList<Page> pages = paginate(rows);
    QCOMPARE(rowCounts(pages), perPage);
    // Each page must start where the one before ended, so no row is skipped or repeated.
    int next = 0;
    for (int i = 0; i < pages.size(); ++i) {
        QCOMPARE(pages[i].hasTitle, i == 0);
        QCOMPARE(pages[i].firstRow, next);
        next += pages[i].rowCount;
    }
}

void TestReport::templateGeometry()
{
    const Template &layout = reportTemplate();
    // This is A4 landscape less a 9.9 mm margin on each side: 297 − 19.8 = 277.2 mm.
    QCOMPARE(layout.bandWidth(), 297.0 - 2 * 9.9);
    for (int c = 0; c < columnCount; ++c) {
        const Column &column = layout.columns[c];
        // Index c is the same column in the store and in the template.
        QCOMPARE(column.field, EnterpriseTable::columns().at(c));
        const QByteArray name = column.field.toUtf8();
        // Each cell reaches over its left neighbour's right edge and no
        // further than its left edge, so the two share one line.
        if (c > 0) {
            const Column &left = layout.columns[c - 1];
            QVERIFY2(column.cellLeft < left.cellLeft + left.cellWidth, name);
            QVERIFY2(column.cellLeft > left.cellLeft, name);
        }
        QVERIFY2(column.cellLeft + column.cellWidth <= layout.bandWidth(), name);
        // Boxes sized to their text are left out here; oneLineTextNarrowed checks them on paper.
        if (!column.sizedToText()) {
            QVERIFY2(column.textX >= column.cellLeft, name);
            QVERIFY2(column.textX + column.textWidth <= column.cellLeft + column.cellWidth, name);
        }
        // Every text box must end within the height of one detail band.
        QVERIFY2(column.textTop + column.textHeight <= layout.detailBandHeight, name);
        QVERIFY2(column.headerLeft + column.headerWidth <= layout.bandWidth(), name);
    }
}

void TestReport::printHooks_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("width");
    // A width of 0 marks a column with no hook; each of the others breaks at its width.
    QTest::newRow("企业代码") << 0 << 0;
    QTest::newRow("省份") << 1 << 0;
    QTest::newRow("公司名称 QRDBText3Print") << 2 << 8;
    QTest::newRow("地址 QRDBText4Print") << 3 << 10;
    QTest::newRow("经营范围 QRDBText5Print") << 4 << 12;
    QTest::newRow("行业代码") << 5 << 0;
    QTest::newRow("邮编") << 6 << 0;
    QTest::newRow("行业 QRDBText8Print") << 7 << 6;
    QTest::newRow("电话 QRDBText9Print") << 8 << 11;
    QTest::newRow("传真 QRDBText10Print") << 9 << 11;
}

void TestReport::printHooks()
{
    QFETCH(int, column);
    QFETCH(int, width);
    // The template's break width must agree with the hook's width in this table.
    QCOMPARE(reportTemplate().columns[column].breakWidth, width);
    const QString text = QStringLiteral("一二三四五六七八九十一二三四五六七八九十");
    // The hooks only rewrite a string, so the form needs no query here.
    TfrmQRep report(nullptr);
    QString printed = text;
    // onPrint gives a pointer to a member function, or null for no hook; it is called on the form.
    if (const TfrmQRep::PrintHook hook = TfrmQRep::onPrint(column))
        (report.*hook)(printed);
    // With width 8, the twenty characters become lines of 8, 8 and 4.
    QCOMPARE(printed, width > 0 ? BreakIntoLines(text, width) : text);
}

void TestReport::walkLeavesTheLastRow()
{
    Result result(25);
    // The row set is moved away from its start so the check below shows that prepare moved it. It
    // ends on record 25 of 25 and sends afterScroll.
    result.query.moveTo(5);
    QSignalSpy scrolled(&result.query, &Query::afterScroll);
    TfrmQRep form(&result.query);
    form.prepare();
    QCOMPARE(result.query.recNo(), 25);
    QVERIFY(!scrolled.isEmpty());

    // The rows are read when their page is painted, through the hooks,
    // without moving the row set.
    QList<int> hookedColumns;
    // The hook is called once per column of each row read. Two rows are read below, so 2 ×
    // columnCount calls. Upper-casing leaves Chinese and digits unchanged, so the expected texts
    // still match.
    const Report report(&result.query, [&](int column, QString &text) {
        hookedColumns << column;
        text = text.toUpper();
    });
    QCOMPARE(report.rowCount(), 25);
    QCOMPARE(report.pageCount(), 3);
    QCOMPARE(report.texts(0).at(2), longCompanyName);
    const QStringList last = report.texts(24);
    QCOMPARE(last.at(0), QStringLiteral("320500000024"));
    QCOMPARE(last.at(6), QStringLiteral("215300"));
    QCOMPARE(hookedColumns.size(), 2 * columnCount);
    // Reading texts(24) leaves the row set where prepare left it.
    QCOMPARE(result.query.recNo(), 25);
    // The form's own report applies the form's hooks, so column 2 comes back broken at 8.
    QCOMPARE(form.report().texts(0).at(2), BreakIntoLines(longCompanyName, 8));
}

void TestReport::walkOfNoRows()
{
    Result result(0);
    TfrmQRep form(&result.query);
    form.prepare();
    QCOMPARE(form.report().rowCount(), 0);
    QCOMPARE(form.report().pageCount(), 1);

    // A closed row set gives the same single page, with a title, no rows and empty texts.
    result.query.close();
    const Report report(&result.query);
    QCOMPARE(report.pageCount(), 1);
    QVERIFY(report.page(0).hasTitle);
    QCOMPARE(report.page(0).rowCount, 0);
    QVERIFY(report.texts(0).join(QString()).isEmpty());
}

void TestReport::pageArithmetic_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("pages");
    QTest::newRow("none") << 0 << 1;
    QTest::newRow("10") << 10 << 1;
    QTest::newRow("11") << 11 << 2;
    QTest::newRow("25") << 25 << 3;
    // 3000 rows are 10 + 271 × 11 = 2991 on full pages and 9 on one more page: 273. 703605 − 10 =
    // 703595 = 63963 × 11 + 2, so 1 + 63964 = 63965 pages.
    QTest::newRow("3000") << 3000 << 273;
    QTest::newRow("703605") << 703605 << 63965;
}

// Any page of a long report, without laying out the ones before it.
void TestReport::pageArithmetic()
{
    QFETCH(int, rows);
    QFETCH(int, pages);
    QCOMPARE(pageCount(rows), pages);
    const QList<Page> all = paginate(rows);
    QCOMPARE(all.size(), pages);
    QCOMPARE(all.last().firstRow + all.last().rowCount, rows);
    // The first page, the second (or the first when there is only one), the middle and the last
    // page, each worked out alone by pageAt, must match the page at that index from paginate.
    for (const int index : {0, std::min(1, pages - 1), pages / 2, pages - 1}) {
        const Page page = pageAt(index, rows);
        QCOMPARE(page.firstRow, all.value(index).firstRow);
        QCOMPARE(page.rowCount, all.value(index).rowCount);
        QCOMPARE(page.hasTitle, index == 0);
    }
    // A page index one past the last gives a page with no rows.
    QCOMPARE(pageAt(pages, rows).rowCount, 0);
}

void TestReport::songFaceCoversTheText()
{
    // The substitutes must be installed before QFontInfo resolves the family. Off Windows, the
    // face found must be a CJK serif, Song or Ming face.
    ReportRenderer::installFontSubstitutes();
    QFont font(reportTemplate().baseFont.family);
    const QString family = QFontInfo(font).family();
#ifndef Q_OS_WIN
    QVERIFY2(family.contains(QStringLiteral("Serif CJK")) ||
                 family.contains(QStringLiteral("Song")) || family.contains(QStringLiteral("Ming")),
             qPrintable(family));
#endif
    QString text =
        reportTemplate().titleCaption + longCompanyName +
        QStringLiteral("江苏省昆山市开发区前进东路号生产电子元器件、集成电路，销售自产产品");
    for (const Column &column : reportTemplate().columns)
        text += column.field;
    // QRawFont checks the glyphs of the resolved font itself, so no character may rely on a
    // fallback font.
    const QRawFont raw = QRawFont::fromFont(font);
    for (const QChar c : std::as_const(text))
        QVERIFY2(raw.supportsCharacter(c),
                 qPrintable(QStringLiteral("%1 in %2").arg(c).arg(family)));
}

void TestReport::pdf_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("pages");
    QTest::newRow("25 rows") << 25 << 3;
    QTest::newRow("empty result: title and header") << 0 << 1;
}

void TestReport::pdf()
{
    QFETCH(int, rows);
    QFETCH(int, pages);
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        QSKIP("poppler-utils is not installed");
    Result result(rows);
    TfrmQRep report(&result.query);
    report.prepare();
    const QString pdf = result.dir.filePath(QStringLiteral("报表.pdf"));
    QVERIFY(report.exportPdf(pdf));

    const QString info = run(QStringLiteral("pdfinfo"), {pdf});
    // The page count must match the layout's page arithmetic for the same number of rows.
    QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+%1\\n").arg(pages))),
             qPrintable(info));
    // A4 landscape is about 841.89 × 595.28 points, and both 841 and 842 are accepted.
    QVERIFY2(info.contains(QRegularExpression(
                 QStringLiteral("Page size:\\s+84[12](\\.\\d+)? x 595(\\.\\d+)? pts \\(A4\\)"))),
             qPrintable(info));

    const QString text = run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    // The title is printed on page 1 only.
    QCOMPARE(text.count(reportTemplate().titleCaption), 1);
    // Once on each page; 行业 also stands in 行业代码.
    for (const Column &column : reportTemplate().columns) {
        int captions = 0;
        // A caption contained in other captions is counted once for each, e.g. 行业 inside 行业代码. So
        // the expected count is pages × captions.
        for (const Column &other : reportTemplate().columns)
            captions += other.field.contains(column.field) ? 1 : 0;
        QCOMPARE(text.count(column.field), pages * captions);
    }
    // Every row has the postcode 215300, once each, and no caption contains it.
    QCOMPARE(text.count(QStringLiteral("215300")), rows);
    if (rows == 0)
        return;

    // The cells of the first row, cut out of page 1 in points.
    const auto cell = [&](const Column &column) {
        const Template &layout = reportTemplate();
        // Millimetres become points at 72 per 25.4, e.g. a 9.9 mm margin is 28 pt.
        const auto pt = [](double mm) { return QString::number(qRound(mm * 72 / 25.4)); };
        // The first detail row lies below the margin, the title band and the header band of page
        // 1.
        const double top = layout.margin + layout.titleBandHeight + layout.headerBandHeight;
        QStringList lines =
            run(QStringLiteral("pdftotext"),
                {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                 QStringLiteral("1"), QStringLiteral("-x"), pt(layout.margin + column.cellLeft),
                 QStringLiteral("-y"), pt(top), QStringLiteral("-W"), pt(column.cellWidth),
                 QStringLiteral("-H"), pt(layout.detailBandHeight), pdf, QStringLiteral("-")})
                .split(QLatin1Char('\n'));
        // pdftotext pads a cut-out area with blank lines and spaces; only the trimmed lines that
        // have text are compared.
        lines.removeIf([](const QString &line) { return line.trimmed().isEmpty(); });
        for (QString &line : lines)
            line = line.trimmed();
        return lines;
    };
    // In its cell, the long name shows as three lines of 8, 8 and 4, and the 13 digits as lines of
    // 11 and 2.
    QCOMPARE(
        cell(reportTemplate().columns[2]),
        (QStringList{longCompanyName.left(8), longCompanyName.mid(8, 8), longCompanyName.mid(16)}));
    QCOMPARE(cell(reportTemplate().columns[8]),
             (QStringList{thirteenDigits.left(11), thirteenDigits.mid(11)}));
}

void TestReport::pdfExportFailure()
{
    Result result(3);
    TfrmQRep report(&result.query);
    report.prepare();
    // The folder does not exist: exportPdf throws a QuorvaneError whose message names the failure,
    // and must not create the folder.
    const QString folder = result.dir.filePath(QStringLiteral("没有的文件夹"));
    const QString pdf = folder + QStringLiteral("/报表.pdf");
    try {
        report.exportPdf(pdf);
        QFAIL("no error for a missing folder");
    } catch (const QuorvaneError &error) {
        QVERIFY2(error.message().contains(QStringLiteral("无法导出PDF文件")),
                 qPrintable(error.message()));
        QVERIFY2(error.message().contains(QStringLiteral("不存在")), qPrintable(error.message()));
    }
    QVERIFY(!QFileInfo::exists(folder));

    // A target that is a folder: nothing is written beside it either.
    const QString taken = result.dir.filePath(QStringLiteral("taken.pdf"));
    // taken.pdf is made a folder. Equal listings before and after show that no file was left
    // beside it.
    QVERIFY(QDir(result.dir.path()).mkdir(QStringLiteral("taken.pdf")));
    const QStringList before =
        QDir(result.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    QVERIFY_THROWS_EXCEPTION(QuorvaneError, report.exportPdf(taken));
    QCOMPARE(QDir(result.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

namespace {

constexpr qreal testDpi = 300;

// A page-sized picture at 300 dpi to paint on: white, as paper is.
QImage paper()
{
    const Template &layout = reportTemplate();
    // 300 dpi is about 11.81 dots per millimetre, so the 277.2 mm band is about 3274 dots wide.
    const qreal dots = testDpi / 25.4;
    QImage image(QSizeF(layout.bandWidth() * dots, layout.printableHeight() * dots).toSize(),
                 QImage::Format_RGB32);
    // 300 dpi is about 11811 dots per metre; set on the image, it reports the same resolution that
    // dots() assumes.
    image.setDotsPerMeterX(qRound(testDpi / 0.0254));
    image.setDotsPerMeterY(qRound(testDpi / 0.0254));
    image.fill(Qt::white);
    return image;
}

qreal dots(double millimetres)
{
    return millimetres * testDpi / 25.4;
}

} // namespace

void TestReport::oneLineTextNarrowed_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("narrowed");
    // Eighteen characters need more room than the code column has, twelve do not.
    QTest::newRow("18-character credit code") << 0 << "91320500MA1MX2YK8Q" << true;
    QTest::newRow("12-digit code as it is") << 0 << "320500000001" << false;
    QTest::newRow("广西壮族自治区, centred") << 1 << "广西壮族自治区" << true;
    QTest::newRow("江苏省 as it is") << 1 << "江苏省" << false;
    QTest::newRow("long industry code") << 5 << "C3971C3972C3973" << true;
    QTest::newRow("long postcode") << 6 << "2153002153002153" << true;
}

// A box sized to its text holds one line: a text wider than the room in
// its cell is condensed to end inside the part of the cell that shows.
void TestReport::oneLineTextNarrowed()
{
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(bool, narrowed);
    QImage device = paper();
    const QList<ReportRenderer::PlacedLine> lines =
        ReportRenderer::placeText(&device, column, text);
    QCOMPARE(lines.size(), 1);
    const ReportRenderer::PlacedLine &line = lines.first();
    QCOMPARE(line.text, text);
    // A scale below 1 means the line was condensed to fit.
    QCOMPARE(line.scale < 1, narrowed);
    const Column &cell = reportTemplate().columns[column];
    // A rule's pen reaches half its width on each side of the cell edge, so the text must clear
    // that half.
    const qreal halfRule = dots(reportTemplate().cellPenWidth) / 2;
    QVERIFY2(line.origin.x() > dots(cell.cellLeft) + halfRule, qPrintable(text));
    // visibleCellRight is the right edge that shows; the right neighbour's cell overlaps the rest.
    QVERIFY2(line.origin.x() + line.width <
                 dots(ReportRenderer::visibleCellRight(column)) - halfRule,
             qPrintable(text));
    // A centred column is centred on textX, and any other column starts at textX, to within one
    // dot.
    if (cell.alignment == Alignment::Centre)
        QVERIFY(qAbs(line.origin.x() + line.width / 2 - dots(cell.textX)) < 1);
    else
        QVERIFY(qAbs(line.origin.x() - dots(cell.textX)) < 1);
}

void TestReport::linesBeyondTheBoxDropped_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("lines");
    // 20 + 20 + 8 = 48 characters at width 8 give 6 lines, and the box holds 4.
    const QString name = longCompanyName + longCompanyName + longCompanyName.left(8);
    QTest::newRow("公司名称, 6 lines into 4")
        << 2 << BreakIntoLines(name, reportTemplate().columns[2].breakWidth) << 4;
    QTest::newRow("公司名称, 3 lines kept") << 2 << BreakIntoLines(longCompanyName, 8) << 3;
    // 55 digits at width 11 give 5 lines, and the box holds 3.
    QTest::newRow("电话, 5 lines into 3")
        << 8 << BreakIntoLines(QString(55, QLatin1Char('7')), 11) << 3;
    // \n and \r\n split this text into five lines, of which the box holds 3.
    QTest::newRow("传真, line feeds of its own") << 9 << "1\n2\r\n3\n4\n5" << 3;
}

// Whole lines only: the lines past the box's height are not printed, and
// the ones printed are the first.
void TestReport::linesBeyondTheBoxDropped()
{
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(int, lines);
    QImage device = paper();
    const QList<ReportRenderer::PlacedLine> placed =
        ReportRenderer::placeText(&device, column, text);
    QCOMPARE(placed.size(), lines);
    // The expected lines are the first paragraphs, in order, split on the same breaks.
    const QStringList paragraphs = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    const Column &box = reportTemplate().columns[column];
    for (int i = 0; i < placed.size(); ++i) {
        QCOMPARE(placed[i].text, paragraphs[i]);
        // Each line's origin lies inside the box, and each one below the one before.
        QVERIFY(placed[i].origin.y() > dots(box.textTop));
        QVERIFY(placed[i].origin.y() < dots(box.textTop + box.textHeight));
        if (i > 0)
            QVERIFY(placed[i].origin.y() > placed[i - 1].origin.y());
    }
}

// The 18-character credit code on paper: no pixel of it lies beyond the
// rule its right neighbour draws, nor on it.
void TestReport::creditCodeInsideItsCell()
{
    const QString code = QStringLiteral("91320500MA1MX2YK8Q");
    // Only the code of the single row is replaced.
    Result result(1, [&](int, QStringList &values) { values[0] = code; });
    const auto paint = [](const Report &report) {
        QImage image = paper();
        QPainter painter(&image);
        ReportRenderer(report).paintPage(painter, 0);
        return image;
    };
    // The page is painted once with the code and once with the code cleared by the hook. The
    // differing pixels are exactly those of the code.
    const QImage with = paint(Report(&result.query));
    const QImage without = paint(Report(&result.query, [](int column, QString &text) {
        if (column == 0)
            text.clear();
    }));
    // left starts past the image and right before it, so right stays -1 when no pixel differs.
    int left = with.width();
    int right = -1;
    for (int y = 0; y < with.height(); ++y) {
        const auto *a = reinterpret_cast<const QRgb *>(with.constScanLine(y));
        const auto *b = reinterpret_cast<const QRgb *>(without.constScanLine(y));
        for (int x = 0; x < with.width(); ++x) {
            if (a[x] != b[x]) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    QVERIFY2(right >= 0, "the code was not painted");
    const Column &cell = reportTemplate().columns[0];
    const qreal halfRule = dots(reportTemplate().cellPenWidth) / 2;
    QVERIFY2(left > dots(cell.cellLeft) + halfRule, qPrintable(QString::number(left)));
    QVERIFY2(right < dots(ReportRenderer::visibleCellRight(0)) - halfRule,
             qPrintable(QStringLiteral("%1 against the rule at %2")
                            .arg(right)
                            .arg(dots(ReportRenderer::visibleCellRight(0)))));
}

// A few thousand rows: the preview opens on all its pages and paints only
// those in sight; the PDF it exports has the right rows on the first, a
// middle and the last page.
void TestReport::previewShowsTheRightRows()
{
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        QSKIP("poppler-utils is not installed");
    const int rows = 3000;
    const int pages = 273;
    Result result(rows);
    TfrmQRep form(&result.query);
    form.prepare();

    TfrmPreview preview(form.report());
    preview.resize(1000, 700);
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
    PageView *view = preview.pageView();
    QCOMPARE(view->pageCount(), pages);
    for (const int page : {0, pages / 2, pages - 1}) {
        view->setCurrentPage(page);
        QCOMPARE(view->currentPage(), page);
        // grab forces the viewport to paint the page now in view.
        view->viewport()->grab();
    }
    // Three places are visited among 273 pages, and only the pages in sight are painted, so at
    // most 9.
    QVERIFY2(view->paintedPages() > 0 && view->paintedPages() <= 9,
             qPrintable(QString::number(view->paintedPages())));

    const QString pdf = result.dir.filePath(QStringLiteral("报表.pdf"));
    QVERIFY(TfrmQRep::writePdf(&result.query, pdf));
    const QString info = run(QStringLiteral("pdfinfo"), {pdf});
    QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+%1\\n").arg(pages))),
             qPrintable(info));
    const auto code = [](int row) {
        return QStringLiteral("3205%1").arg(row, 8, 10, QLatin1Char('0'));
    };
    struct Expected
    {
        int page;
        int firstRow;
        int rowCount;
    };
    // Page 137 starts at row 10 + 135 × 11 = 1495. The last page, 273, starts at 10 + 271 × 11 =
    // 2991 and holds the 9 rows left.
    for (const Expected &expected :
         {Expected{1, 0, 10}, Expected{pages / 2 + 1, 10 + (pages / 2 - 1) * 11, 11},
          Expected{pages, 10 + (pages - 2) * 11, 9}}) {
        const QString number = QString::number(expected.page);
        const QString text =
            run(QStringLiteral("pdftotext"), {QStringLiteral("-f"), number, QStringLiteral("-l"),
                                              number, pdf, QStringLiteral("-")});
        const QByteArray where = QByteArray("page ") + number.toLatin1();
        // Every row's code begins with 3205, so the count is the number of rows on the page.
        QCOMPARE(text.count(QStringLiteral("3205")), expected.rowCount);
        QVERIFY2(text.contains(code(expected.firstRow)), where);
        QVERIFY2(text.contains(code(expected.firstRow + expected.rowCount - 1)), where);
        // The rows just before and after must be absent, so no row is split across pages or
        // repeated.
        QVERIFY2(!text.contains(code(expected.firstRow - 1)), where);
        QVERIFY2(!text.contains(code(expected.firstRow + expected.rowCount)), where);
        QCOMPARE(text.count(reportTemplate().titleCaption), expected.page == 1 ? 1 : 0);
    }
}

// The pages chosen in the print dialog, and only those, go to the printer.
void TestReport::printPageRange()
{
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        QSKIP("poppler-utils is not installed");
    Result result(40);
    TfrmQRep form(&result.query);
    form.prepare();
    const QString pdf = result.dir.filePath(QStringLiteral("printed.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    ReportRenderer::setUpPrinter(printer);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    printer.setPrintRange(QPrinter::PageRange);
    // Pages 2 and 3 hold rows 10 to 31: 22 rows, and no title.
    printer.setFromTo(2, 3);
    QVERIFY(form.print(&printer));
    const QString text = run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    QCOMPARE(text.count(QStringLiteral("3205")), 22);
    QVERIFY(text.contains(QStringLiteral("320500000010")));
    QVERIFY(text.contains(QStringLiteral("320500000031")));
    QCOMPARE(text.count(reportTemplate().titleCaption), 0);
}

void TestReport::provincesAsTyped_data()
{
    QTest::addColumn<Output>("kind");
    QTest::newRow("exported") << Output::ExportedPdf;
    QTest::newRow("printed to a file") << Output::PrintedPdf;
}

// The text of the PDF is the text drawn: CJK fonts give 广 the glyph of the
// radical ⼴, 车 that of ⻋, and Qt alone would write the radicals.
void TestReport::provincesAsTyped()
{
    QFETCH(Output, kind);
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        QSKIP("poppler-utils is not installed");
    const QStringList provinces = demoProvinces();
    QVERIFY(provinces.size() >= 34);
    Result result(int(provinces.size()), [&](int row, QStringList &values) {
        values[1] = provinces[row];
        // The address adds characters whose CJK glyphs are those of radicals, such as 车.
        values[3] = provinces[row] + QStringLiteral("车站路黄龙门长风大厦");
    });
    const QString pdf = result.dir.filePath(QStringLiteral("省份.pdf"));
    QVERIFY(writeOutput(kind, result.query, pdf));

    QString text = run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}, false);
    QVERIFY(!text.isEmpty());
    // Whitespace is removed, since pdftotext may split one cell's text over lines.
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    for (const QString &province : provinces)
        QVERIFY2(text.contains(province), qPrintable(province));
    QVERIFY(text.contains(QStringLiteral("车站路黄龙门长风大厦")));
    // U+2E80 to U+2FDF is the CJK Radicals Supplement and the Kangxi Radicals; none of it may
    // appear.
    for (const QChar c : std::as_const(text))
        QVERIFY2(c.unicode() < 0x2E80 || c.unicode() > 0x2FDF, qPrintable(QString(c)));
}

void TestReport::outputPermissions_data()
{
    QTest::addColumn<Output>("kind");
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("before"); // the mode of a file written over; 0 for none
    QTest::addColumn<int>("mode");

    // As any program's new file: read and write for all, less the umask.
    const QList<std::pair<const char *, Output>> kinds = {{"CSV", Output::Csv},
                                                          {"workbook", Output::Xlsx},
                                                          {"exported PDF", Output::ExportedPdf},
                                                          {"printed PDF", Output::PrintedPdf}};
    for (const auto &[name, kind] : kinds) {
        // New files start from 0666: 0666 without 022 is 0644, and without 027 it is 0640.
        QTest::addRow("%s, umask 022", name) << kind << 022 << 0 << 0644;
        QTest::addRow("%s, umask 027", name) << kind << 027 << 0 << 0640;
        // A file written over keeps its own.
        QTest::addRow("%s over a private file", name) << kind << 022 << 0600 << 0600;
    }
}

// Every output file gets the same permissions, however it is written.
void TestReport::outputPermissions()
{
    QFETCH(Output, kind);
    QFETCH(int, umask);
    QFETCH(int, before);
    QFETCH(int, mode);

    Result result(3);
    const QString path = result.dir.filePath(QStringLiteral("output"));
    if (before) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.close();
        // The old file is made first and given the starting mode, which the write must keep.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(before)) == 0);
    }
    // The umask is process-wide, so it is changed only around the write and restored before any
    // check that could end the test.
    const mode_t saved = ::umask(mode_t(umask));
    const bool written = writeOutput(kind, result.query, path);
    ::umask(saved);
    QVERIFY(written);
    struct stat info
    {};
    QVERIFY(::stat(QFile::encodeName(path).constData(), &info) == 0);
    // The file-type bits are masked off; only the permission bits are compared.
    QCOMPARE(int(info.st_mode & 0777), mode);
}

// QTEST_MAIN builds a QApplication, which the widgets, fonts and printer need.
QTEST_MAIN(TestReport)
#include "tst_report.moc"
