// The enterprise list report's template and printer set-up, number by
// number, so that a stray edit of the template shows here. How the pages are
// painted from it is tested with the report itself.

#include "data/report/ReportLayout.h"
#include "views/ReportRenderer.h"

#include <QHash>
#include <QPageLayout>
#include <QPageSize>
#include <QPaintEngine>
#include <QPrintEngine>
#include <QPrinter>
#include <QTest>

using namespace ReportLayout;

namespace {

// A tenth of a millimetre is the template's precision.
bool sameLength(double a, double b)
{
    // Derived lengths are compared within 0.005 mm, not exactly, so floating-point remainders do
    // not fail the check; for example, 297 − 2 × 9.9 may not come out as exactly 277.2.
    return qAbs(a - b) < 0.005;
}

// A printer that keeps every setting it is given, duplex included, which
// Qt's PDF engine drops: what a real printer driver would be told.
class RecordingEngine final : public QPaintEngine, public QPrintEngine
{
public:
    // These paint-engine overrides do nothing and return success, so a page can begin and end
    // without anything being drawn.
    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &) override {}
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    Type type() const override { return QPaintEngine::User; }

    // Every key is stored as given, and a later value for the same key replaces the earlier one.
    // QPrinter's setters, such as the duplex setter, land here, and its getters read them back
    // through property().
    void setProperty(PrintEnginePropertyKey key, const QVariant &value) override
    {
        m_properties.insert(key, value);
    }
    // A key that was never set comes back as an empty QVariant.
    QVariant property(PrintEnginePropertyKey key) const override { return m_properties.value(key); }
    bool newPage() override { return true; }
    bool abort() override { return true; }
    int metric(QPaintDevice::PaintDeviceMetric) const override { return 1; }
    QPrinter::PrinterState printerState() const override { return QPrinter::Idle; }

private:
    QHash<PrintEnginePropertyKey, QVariant> m_properties;
};

class RecordingPrinter final : public QPrinter
{
public:
    // The same object serves as both the paint engine and the print engine. setEngines is only
    // reachable from a QPrinter subclass, which is why this class exists.
    RecordingPrinter() { setEngines(&m_engine, &m_engine); }

private:
    RecordingEngine m_engine;
};

} // namespace

// Each private slot runs as one test. A slot ending in _data supplies the rows for the slot of the
// same name, and that slot runs once per row.
class TestReportTemplate final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void page();
    void bands();
    void fonts_data();
    void fonts();
    void columns_data();
    void columns();
    void printerSetUp();
};

void TestReportTemplate::page()
{
    const Template &layout = reportTemplate();
    QCOMPARE(layout.paperWidth, 297.0);
    QCOMPARE(layout.paperHeight, 210.0);
    QCOMPARE(layout.margin, 9.9);
    QVERIFY(sameLength(layout.bandWidth(), 277.2)); // 297 less two margins of 9.9
    QCOMPARE(layout.copies, 1);
}

void TestReportTemplate::bands()
{
    const Template &layout = reportTemplate();
    QCOMPARE(layout.titleBandHeight, 10.6);
    QCOMPARE(layout.titleCaption, QStringLiteral("报表"));
    QCOMPARE(layout.titleTop, 1.1);
    QCOMPARE(layout.headerBandHeight, 5.3);
    QCOMPARE(layout.detailBandHeight, 16.4);
    // These counts agree with a printable height of 210 − 2 × 9.9 = 190.2 mm. The first page holds
    // 10.6 + 5.3 + 10 × 16.4 = 179.9 mm, and an eleventh row would need 196.3 mm. A later page
    // holds 5.3 + 11 × 16.4 = 185.7 mm.
    QCOMPARE(rowsOnFirstPage(), 10);
    QCOMPARE(rowsOnLaterPage(), 11);
}

void TestReportTemplate::fonts_data()
{
    QTest::addColumn<QString>("font");
    QTest::addColumn<double>("points");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("italic");
    QTest::addColumn<quint32>("rgb");
    // The rgb value is packed as 0xRRGGBB.
    QTest::newRow("base") << "base" << 9.0 << false << false << quint32(0x000000);
    QTest::newRow("title") << "title" << 20.0 << true << true << quint32(0x000080); // navy
    QTest::newRow("column header") << "header" << 10.0 << true << false << quint32(0x000000);
}

void TestReportTemplate::fonts()
{
    QFETCH(QString, font);
    QFETCH(double, points);
    QFETCH(bool, bold);
    QFETCH(bool, italic);
    QFETCH(quint32, rgb);
    const Template &layout = reportTemplate();
    // Any name other than "base" or "title" selects the header font, so the "header" row reaches
    // it by elimination.
    const FontStyle &style = font == u"base"    ? layout.baseFont
                             : font == u"title" ? layout.titleFont
                                                : layout.headerFont;
    // The same family is expected for every style.
    QCOMPARE(style.family, QStringLiteral("SimSun"));
    QCOMPARE(style.pointSize, points);
    QCOMPARE(style.bold, bold);
    QCOMPARE(style.italic, italic);
    QCOMPARE(style.rgb, rgb);
}

void TestReportTemplate::columns_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QList<double>>("header"); // left, width
    QTest::addColumn<QList<double>>("cell");   // left, width
    QTest::addColumn<QList<double>>(
        "text"); // left or centre, top, width (0: sized to text), height
    QTest::addColumn<bool>("centred");
    QTest::addColumn<int>("breakWidth");

    using L = QList<double>;
    // In the text list, the first value is the left edge for left-aligned columns and the centre
    // for centred ones. In these rows, the text width is 0 exactly where breakWidth is 0.
    QTest::newRow("企业代码") << 0 << QStringLiteral("企业代码") << L{1.9, 25.4} << L{0.3, 27.3}
                              << L{2.6, 6.6, 0, 4.5} << false << 0;
    QTest::newRow("省份") << 1 << QStringLiteral("省份") << L{31.5, 15.3} << L{27.0, 22.0}
                          << L{38.5, 6.6, 0, 4.5} << true << 0;
    QTest::newRow("公司名称") << 2 << QStringLiteral("公司名称") << L{49.2, 35.5} << L{48.7, 38.4}
                              << L{50.8, 1.3, 31.0, 14.3} << false << 8;
    QTest::newRow("地址") << 3 << QStringLiteral("地址") << L{84.7, 44.2} << L{86.8, 44.2}
                          << L{88.9, 1.3, 38.4, 14.3} << false << 10;
    QTest::newRow("经营范围") << 4 << QStringLiteral("经营范围") << L{129.1, 45.8} << L{130.7, 46.8}
                              << L{131.8, 1.3, 44.2, 14.3} << false << 12;
    QTest::newRow("行业代码") << 5 << QStringLiteral("行业代码") << L{175.4, 17.5} << L{175.2, 17.7}
                              << L{185.1, 6.6, 0, 4.5} << true << 0;
    QTest::newRow("邮编") << 6 << QStringLiteral("邮编") << L{192.1, 15.6} << L{191.8, 15.9}
                          << L{199.6, 6.6, 0, 4.5} << true << 0;
    QTest::newRow("行业") << 7 << QStringLiteral("行业") << L{207.4, 21.2} << L{207.4, 22.2}
                          << L{208.2, 1.6, 20.6, 14.3} << false << 6;
    QTest::newRow("电话") << 8 << QStringLiteral("电话") << L{228.6, 24.3} << L{228.6, 24.6}
                          << L{230.7, 2.1, 21.4, 13.0} << false << 11;
    // The last cell ends at 252.9 + 24.3 = 277.2 mm, the full band width.
    QTest::newRow("传真") << 9 << QStringLiteral("传真") << L{252.7, 24.3} << L{252.9, 24.3}
                          << L{254.0, 2.1, 21.4, 13.0} << false << 11;
}

void TestReportTemplate::columns()
{
    QFETCH(int, index);
    QFETCH(QString, field);
    QFETCH(QList<double>, header);
    QFETCH(QList<double>, cell);
    QFETCH(QList<double>, text);
    QFETCH(bool, centred);
    QFETCH(int, breakWidth);

    // The rows use indices 0 to 9, so the template must have at least ten columns.
    const Column &column = reportTemplate().columns.at(index);
    // The column read is also the header's caption.
    QCOMPARE(column.field, field);
    QCOMPARE(column.headerLeft, header[0]);
    QCOMPARE(column.headerWidth, header[1]);
    QCOMPARE(column.cellLeft, cell[0]);
    QCOMPARE(column.cellWidth, cell[1]);
    QCOMPARE(column.textX, text[0]);
    QCOMPARE(column.textTop, text[1]);
    QCOMPARE(column.textWidth, text[2]);
    QCOMPARE(column.textHeight, text[3]);
    // A width of zero and sizedToText() must agree in both directions.
    QCOMPARE(column.sizedToText(), text[2] == 0);
    QCOMPARE(column.alignment, centred ? Alignment::Centre : Alignment::Left);
    QCOMPARE(column.breakWidth, breakWidth);
}

// A4 landscape, 9.9 mm all round, one copy, one side, the automatic bin.
void TestReportTemplate::printerSetUp()
{
    RecordingPrinter printer;
    // Copies, duplex, paper source and page layout are each set to something other than the
    // template's values. This way every check after set-up proves that setUpPrinter changed that
    // setting.
    printer.setCopyCount(3);
    printer.setDuplex(QPrinter::DuplexLongSide);
    printer.setPaperSource(QPrinter::Manual);
    printer.setPageLayout(QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait, {}));
    // This confirms the engine really keeps duplex. Otherwise the DuplexNone check below could
    // pass without setUpPrinter doing anything.
    QCOMPARE(printer.duplex(), QPrinter::DuplexLongSide);
    ReportRenderer::setUpPrinter(printer);

    QCOMPARE(printer.copyCount(), 1);
    QCOMPARE(printer.duplex(), QPrinter::DuplexNone);
    QCOMPARE(printer.paperSource(), QPrinter::Auto);
    // The layout is read from the engine, which is what a driver would receive, not from
    // QPrinter's own accessors.
    const QPageLayout layout =
        printer.printEngine()->property(QPrintEngine::PPK_QPageLayout).value<QPageLayout>();
    QCOMPARE(layout.pageSize().id(), QPageSize::A4);
    QCOMPARE(layout.orientation(), QPageLayout::Landscape);
    QCOMPARE(layout.units(), QPageLayout::Millimeter);
    const QMarginsF margins = layout.margins();
    // The message names the margin that failed.
    for (const double side : {margins.left(), margins.top(), margins.right(), margins.bottom()})
        QVERIFY2(sameLength(side, 9.9), qPrintable(QString::number(side)));
    // The page is measured from the full rectangle, margins included, so it must match the
    // template's 297 × 210 mm paper.
    QVERIFY(sameLength(layout.fullRect(QPageLayout::Millimeter).width(), 297.0));
    QVERIFY(sameLength(layout.fullRect(QPageLayout::Millimeter).height(), 210.0));
}

// QTEST_MAIN supplies main(). The moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(TestReportTemplate)
#include "tst_reporttemplate.moc"
