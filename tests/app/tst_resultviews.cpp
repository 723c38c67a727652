// The result in order and at a glance, on a real main window: sorting by a
// column title, the counts panel and its bars, the marks of the matches.

#include "OwnSettings.h"
#include "app/Mainfrm.h"
#include "data/search/DataSource.h"
#include "data/search/Query.h"
#include "data/search/ResultCounts.h"
#include "data/store/StoreCache.h"
#include "views/CountsFrm.h"
#include "views/DbGrid.h"
#include "views/ErrorHandler.h"
#include "views/InfoFrm.h"
#include "views/MatchHighlight.h"
#include "views/ResultExport.h"
#include "views/WindowPlacement.h"

#include <QAction>
#include <QApplication>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QFile>
#include <QHeaderView>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QValueAxis>

#include <algorithm>

#include "ModelChecks.h"
#include "TestStores.h"

namespace {

// In the table's order; by name in pinyin: 北 bei, 广 guang, 南 nan, 深 shen, 苏 su.
const QList<CompanyRow> companies =
    companyRows({EnterpriseTable::enterpriseCode, EnterpriseTable::province,
                 EnterpriseTable::companyName, EnterpriseTable::businessScope},
                {
                    {"WS1", "广东省", "深圳华光电子有限公司", "电子产品 Software 开发"},
                    {"WS2", "广西壮族自治区", "南宁绿源食品有限公司", "食品加工"},
                    {"WS3", "江苏省", "苏州精密电子（中国）有限公司", "精密零件 SOFTWARE"},
                    {"WS4", "广东省", "广州贸易有限公司", "货物进出口"},
                    {"WS5", "广东省", "北海电子有限公司", "software"},
                },
                {{EnterpriseTable::address, "示例路"},
                 {EnterpriseTable::tradeCode, "C3911"},
                 {EnterpriseTable::postcode, "518000"},
                 {EnterpriseTable::trade, "计算机制造"},
                 {EnterpriseTable::telephone, "0755-1"}});

QString makeStore(const QTemporaryDir &dir)
{
    return createCompanyStore(dir.filePath(QStringLiteral("zoradu.dll")), companies);
}

// How wide a stretch of a field's middle line shows in the marks' colour,
// from the first such pixel to the last; 0 when none does.
int markedWidth(QWidget *field)
{
    const QImage image = field->grab().toImage();
    const int y = image.height() / 2;
    int first = -1, last = -1;
    for (int x = 0; x < image.width(); ++x) {
        if (QColor(image.pixel(x, y)) == MatchHighlight::colour()) {
            if (first < 0)
                first = x;
            last = x;
        }
    }
    return first < 0 ? 0 : last - first + 1;
}

} // namespace

class TestResultViews final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void titleClicksCycleTheOrder();
    void newSearchKeepsTheOrder();
    void barClickNarrowsTheSearch();
    void panelCopiesAndRemembers();
    void othersStandApart_data();
    void othersStandApart();
    void detailWindowMarksMatches();
    void everyColumnIsPrepared();

private:
    void setEdit(const char *name, const QString &text);
    void search();
    void clickTitle(int column);
    QStringList shownNames() const;
    QString text(const char *label) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_store;
    std::unique_ptr<TfrmMain> m_main;
    TfrmInfo *m_info = nullptr;
    DbGrid *m_grid = nullptr;
    QStringList m_errors;
};

void TestResultViews::initTestCase()
{
    // The panel's remembered state goes to a settings file of this test's.
    useOwnSettings();
    rememberVisible(QStringLiteral("counts"), false);
}

void TestResultViews::init()
{
    m_errors.clear();
    ErrorHandler::setPresenter([this](const QString &, const QString &text) { m_errors << text; });
    m_dir = std::make_unique<QTemporaryDir>();
    m_store = makeStore(*m_dir);
    m_main = std::make_unique<TfrmMain>(m_store);
    checkGridModels(m_main.get());
    m_info = new TfrmInfo(m_main->dataSource(), m_main.get());
    m_main->setInfoWindow(m_info);
    m_main->resize(1200, 800);
    m_main->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_main.get()));
    m_grid = m_main->findChild<DbGrid *>(QStringLiteral("DBGrid1"));
}

void TestResultViews::cleanup()
{
    m_main.reset();
    m_dir.reset();
    rememberVisible(QStringLiteral("counts"), false);
    ErrorHandler::resetPresenter();
    QVERIFY(m_errors.isEmpty());
}

void TestResultViews::setEdit(const char *name, const QString &text)
{
    m_main->findChild<QLineEdit *>(QLatin1String(name))->setText(text);
}

void TestResultViews::search()
{
    QTest::mouseClick(m_main->findChild<QPushButton *>(QStringLiteral("btnSearch")),
                      Qt::LeftButton);
}

void TestResultViews::clickTitle(int column)
{
    QHeaderView *titles = m_grid->horizontalHeader();
    QTest::mouseClick(titles->viewport(), Qt::LeftButton, {},
                      QPoint(titles->sectionViewportPosition(column) + 10, titles->height() / 2));
}

QStringList TestResultViews::shownNames() const
{
    QStringList names;
    for (int row = 0; row < m_grid->model()->rowCount(); ++row)
        names << m_grid->model()->index(row, 1).data().toString();
    return names;
}

QString TestResultViews::text(const char *label) const
{
    return m_main->findChild<QLabel *>(QLatin1String(label))->text();
}

// Ascending, descending, the table's order; the current company stays
// current, and the copy and the export follow what the grid shows.
void TestResultViews::titleClicksCycleTheOrder()
{
    setEdit("edtComName", QStringLiteral("有限公司"));
    search();
    const QStringList table = shownNames();
    QCOMPARE(table.size(), 5);
    QVERIFY(!m_grid->horizontalHeader()->isSortIndicatorShown());
    m_grid->setCurrentIndex(m_grid->model()->index(2, 1)); // 苏州精密
    QCOMPARE(text("span1"), QStringLiteral("当前记录：3"));

    clickTitle(1);
    const QStringList ascending{table[4], table[3], table[1], table[0], table[2]};
    QCOMPARE(shownNames(), ascending);
    QVERIFY(m_grid->horizontalHeader()->isSortIndicatorShown());
    QCOMPARE(m_grid->horizontalHeader()->sortIndicatorSection(), 1);
    QCOMPARE(m_grid->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
    QCOMPARE(m_grid->currentIndex().row(), 4);
    QCOMPARE(m_main->query()->fieldText(QStringLiteral("公司名称")), table[2]);
    QCOMPARE(text("span1"), QStringLiteral("当前记录：5"));

    // Ctrl+C and the export take the rows in the grid's order.
    m_grid->selectAll();
    const QStringList copied = m_grid->selectedRowsText().split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(copied.size(), 6);
    for (int row = 0; row < 5; ++row)
        QCOMPARE(copied[row + 1].section(u'\t', 1, 1), ascending[row]);
    const QString exported = m_dir->filePath(QStringLiteral("sorted.csv"));
    QVERIFY(
        ResultExport::write(*m_main->query(), exported, TableExport::Format::Csv, m_main.get()));
    QFile file(exported);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines =
        QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    for (int row = 0; row < 5; ++row)
        QCOMPARE(lines[row + 1].section(u',', 2, 2), ascending[row]);

    m_grid->setCurrentIndex(m_grid->model()->index(4, 1));
    clickTitle(1);
    QCOMPARE(shownNames(), QStringList({table[2], table[0], table[1], table[3], table[4]}));
    QCOMPARE(m_grid->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    QCOMPARE(m_main->query()->fieldText(QStringLiteral("公司名称")), table[2]);

    clickTitle(1);
    QCOMPARE(shownNames(), table);
    QVERIFY(!m_grid->horizontalHeader()->isSortIndicatorShown());
    QCOMPARE(m_main->query()->fieldText(QStringLiteral("公司名称")), table[2]);
    QCOMPARE(m_grid->currentIndex().row(), 2);
}

// A search while the grid is sorted comes in that order, on its first row.
void TestResultViews::newSearchKeepsTheOrder()
{
    clickTitle(1); // before any search: remembered for the first one
    setEdit("edtCity", QStringLiteral("广"));
    search();
    QCOMPARE(shownNames(),
             QStringList({QStringLiteral("北海电子有限公司"), QStringLiteral("广州贸易有限公司"),
                          QStringLiteral("南宁绿源食品有限公司"),
                          QStringLiteral("深圳华光电子有限公司")}));
    QCOMPARE(m_grid->currentIndex().row(), 0);
    QCOMPARE(m_main->query()->recNo(), 1);
    QCOMPARE(text("span1"), QStringLiteral("当前记录：1"));
    QCOMPARE(text("span2"), QStringLiteral("总记录：4"));
}

// The bar of 广西壮族自治区 fills the province and searches.
void TestResultViews::barClickNarrowsTheSearch()
{
    TfrmCounts *panel = m_main->countsPanel();
    QVERIFY(!panel->isVisible());
    auto *entry = m_main->findChild<QAction *>(QStringLiteral("menuFile_Counts"));
    QVERIFY(entry);
    setEdit("edtSell", QStringLiteral("software"));
    search();
    QVERIFY(panel->counts().empty()); // hidden, it counted nothing
    entry->trigger();
    QVERIFY(panel->isVisible());
    QCOMPARE(panel->counts().size(), size_t(2));
    const ResultCounts &provinces = panel->counts().front();
    QCOMPARE(provinces.column, QStringLiteral("省份"));
    QCOMPARE(provinces.entries.size(), size_t(2));
    QCOMPARE(provinces.entries[0].label, QStringLiteral("广东省"));
    QCOMPARE(provinces.entries[0].count, 2);

    setEdit("edtSell", QString());
    setEdit("edtComName", QStringLiteral("有限公司"));
    search();
    const ResultCounts &all = panel->counts().front();
    QCOMPARE(all.total, 5);
    QCOMPARE(all.entries[1].label, QStringLiteral("广西壮族自治区"));

    QChartView *view = panel->chartView(QStringLiteral("省份"));
    QVERIFY(view);
    QTRY_VERIFY(view->isVisible());
    auto *series = qobject_cast<QHorizontalBarSeries *>(view->chart()->series().constFirst());
    QVERIFY(series);
    // Bars run from the bottom up: the second entry of three is the middle bar.
    const qsizetype bar = qsizetype(all.entries.size()) - 1 - 1;
    const QPointF middle = view->chart()->mapToPosition(
        QPointF(0.5 * qreal(all.entries[1].count), qreal(bar)), series);
    const QPoint at = view->mapFromScene(middle);
    QTest::mouseMove(view->viewport(), at);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTRY_COMPARE(m_main->findChild<QLineEdit *>(QStringLiteral("edtCity"))->text(),
                 QStringLiteral("广西壮族自治区"));
    QCOMPARE(text("span2"), QStringLiteral("总记录：1"));
    QCOMPARE(panel->counts().front().total, 1);
}

void TestResultViews::panelCopiesAndRemembers()
{
    m_main->findChild<QAction *>(QStringLiteral("menuFile_Counts"))->trigger();
    setEdit("edtComName", QStringLiteral("有限公司"));
    search();
    TfrmCounts *panel = m_main->countsPanel();
    QTest::mouseClick(panel->findChild<QPushButton *>(QStringLiteral("btnCopy")), Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(),
             QStringLiteral("省份\t企业数\n广东省\t3\n广西壮族自治区\t1\n江苏省\t1\n\n"
                            "行业\t企业数\n计算机制造\t5\n"));
    QVERIFY(!panel->picture().isNull());

    // Shown when the program ends, shown when it starts again.
    QVERIFY(rememberedVisible(QStringLiteral("counts"), false));
    m_main.reset();
    TfrmMain again(m_dir->filePath(QStringLiteral("zoradu.dll")));
    checkGridModels(&again);
    QVERIFY(again.countsPanel()->isVisibleTo(&again));
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    QVERIFY(again.countsPanel()->isVisible());
    again.findChild<QAction *>(QStringLiteral("menuFile_Counts"))->trigger();
    QVERIFY(!rememberedVisible(QStringLiteral("counts"), true));
}

void TestResultViews::othersStandApart_data()
{
    QTest::addColumn<QList<qint64>>("named");
    QTest::addColumn<qint64>("others"); // 0: every value has its bar
    QTest::addColumn<QString>("othersLine");

    const QList<qint64> fifteen{900, 610, 420, 300, 260, 200, 150, 120,
                                100, 80,  60,  40,  30,  20,  14};
    QTest::newRow("others most of the result")
        << fifteen << qint64(21296) << QStringLiteral("其他：21,296");
    QTest::newRow("others fewer than a named value")
        << fifteen << qint64(5) << QStringLiteral("其他：5");
    QTest::newRow("no others") << QList<qint64>{7, 3, 1} << qint64(0) << QString();
}

// The named bars are scaled by themselves however many companies 其他
// holds; its count stays in the panel, in the picture, and in the copy.
void TestResultViews::othersStandApart()
{
    QFETCH(QList<qint64>, named);
    QFETCH(qint64, others);
    QFETCH(QString, othersLine);

    ResultCounts trades;
    trades.column = QStringLiteral("行业");
    for (qsizetype i = 0; i < named.size(); ++i) {
        // A blank among them is a bar as any value is.
        const bool blank = i == 1;
        trades.entries.push_back(
            {blank ? ResultCounts::blankLabel : QStringLiteral("行业%1").arg(i), named[i], !blank});
        trades.total += named[i];
    }
    if (others > 0) {
        trades.entries.push_back({ResultCounts::othersLabel, others, false});
        trades.total += others;
    }

    TfrmCounts panel;
    panel.resize(400, 900);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    // Nothing of the previous result's 其他 stays.
    ResultCounts previous;
    previous.column = trades.column;
    previous.entries = {{QStringLiteral("行业0"), 2, true}, {ResultCounts::othersLabel, 9, false}};
    panel.showCounts({previous});
    panel.showCounts({trades});

    QChartView *view = panel.chartView(trades.column);
    QVERIFY(view);
    auto *series = qobject_cast<QHorizontalBarSeries *>(view->chart()->series().constFirst());
    QVERIFY(series);
    const qint64 most = *std::max_element(named.begin(), named.end());
    const auto axes = view->chart()->axes(Qt::Horizontal);
    auto *numbers = qobject_cast<QValueAxis *>(axes.constFirst());
    QVERIFY(numbers);
    QVERIFY(numbers->max() >= qreal(most));
    QCOMPARE(series->barSets().constFirst()->count(), named.size());
    // Room for the numbers and round ticks, not the tens of thousands of 其他.
    QVERIFY2(numbers->max() <= 3 * qreal(most), qPrintable(QString::number(numbers->max())));
    // The longest bar spans a good part of the plot, not a sliver of it.
    const QRectF plot = view->chart()->plotArea();
    const qreal end = view->chart()->mapToPosition(QPointF(qreal(most), 0), series).x();
    QVERIFY(end - plot.left() > plot.width() / 3);

    auto *line = panel.findChild<QLabel *>(QStringLiteral("lblOthersTrade"));
    QVERIFY(line);
    QCOMPARE(line->isVisible(), others > 0);
    QCOMPARE(line->isVisible() ? line->text() : QString(), othersLine);
    // It is drawn inside what 保存图片… saves.
    QVERIFY(panel.findChild<QWidget *>(QStringLiteral("charts"))->isAncestorOf(line));
    if (others > 0)
        QVERIFY(panel.countsText().contains(QStringLiteral("其他\t%1\n").arg(others)));
}

// The business scope's match, whatever its case, marked in the text box;
// the company name's in its line edit, and nothing in a field no criterion
// is on.
void TestResultViews::detailWindowMarksMatches()
{
    // Shown, as a double-click on the grid shows it, so that its marks show.
    m_info->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_info));
    setEdit("edtSell", QStringLiteral("software"));
    search();
    auto *memo = m_info->findChild<QPlainTextEdit *>();
    QVERIFY(memo);
    QCOMPARE(memo->toPlainText(), QStringLiteral("电子产品 Software 开发"));
    QCOMPARE(memo->extraSelections().size(), 1);
    QCOMPARE(memo->extraSelections().constFirst().cursor.selectedText(),
             QStringLiteral("Software"));
    m_main->query()->moveTo(1);
    QCOMPARE(memo->extraSelections().constFirst().cursor.selectedText(),
             QStringLiteral("SOFTWARE"));
    // A field its criterion is not on is not marked.
    auto *name = m_info->findChild<QLineEdit *>(QStringLiteral("edtComName"));
    QVERIFY(name);
    const auto marks = [name] { return name->findChild<QWidget *>(QStringLiteral("matchMarks")); };
    QVERIFY(!marks() || !marks()->isVisible());
    QCOMPARE(markedWidth(name), 0);
    // One its criterion is on is, over what the criterion matched, from row
    // to row.
    setEdit("edtComName", QStringLiteral("电子"));
    search();
    const int matchWidth = name->fontMetrics().horizontalAdvance(QStringLiteral("电子"));
    QCOMPARE(name->text(), QStringLiteral("深圳华光电子有限公司"));
    QCOMPARE(markedWidth(name), matchWidth);
    m_main->query()->moveTo(1);
    QCOMPARE(name->text(), QStringLiteral("苏州精密电子（中国）有限公司"));
    QCOMPARE(markedWidth(name), matchWidth);
}

// Once the index is ready, the ranks of every column of the grid are made in
// the background and kept in the cache: a title click in this session or the
// next sorts at once.
void TestResultViews::everyColumnIsPrepared()
{
    const auto allKept = [this] {
        const QStringList columns = m_grid->fields();
        return std::all_of(columns.begin(), columns.end(), [this](const QString &column) {
            return QFile::exists(StoreCache::cachedRanks(m_store, column));
        });
    };
    QVERIFY(!m_grid->fields().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(allKept(), 60000);
    clickTitle(1);
    setEdit("edtComName", QStringLiteral("有限公司"));
    search();
    QCOMPARE(shownNames().first(), QStringLiteral("北海电子有限公司"));
}

QTEST_MAIN(TestResultViews)
#include "tst_resultviews.moc"
