// The main window and the detail window, driven as a user would.

#include "OwnSettings.h"
#include "app/Mainfrm.h"
#include "data/jet/JetLoader.h"
#include "data/search/DataSource.h"
#include "data/search/Query.h"
#include "data/search/Search.h"
#include "data/search/SearchIndex.h"
#include "data/search/SqliteSearch.h"
#include "data/store/DatabaseLocation.h"
#include "data/store/EnterpriseTable.h"
#include "views/DbGrid.h"
#include "views/ErrorHandler.h"
#include "views/InfoFrm.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include "ModalDriver.h"
#include "ModelChecks.h"
#include "TestStores.h"

#include <atomic>

namespace {

// 企业代码 WS1, WS2, … in this order, with an address of their own each.
const QList<CompanyRow> companies = companyRows(
    {EnterpriseTable::enterpriseCode, EnterpriseTable::province, EnterpriseTable::companyName,
     EnterpriseTable::address, EnterpriseTable::businessScope},
    {
        {"WS1", "广东省", "深圳华光电子有限公司", "示例路1号", "电子产品 Software 开发"},
        {"WS2", "广西壮族自治区", "南宁绿源食品有限公司", "示例路2号", "食品加工"},
        {"WS3", "江苏省", "苏州精密电子（中国）有限公司", "示例路3号", "精密零件"},
        {"WS4", "广东省", "广州O'Neil贸易有限公司", "示例路4号", "货物进出口"},
    },
    {{EnterpriseTable::tradeCode, "C3911"},
     {EnterpriseTable::postcode, "518000"},
     {EnterpriseTable::trade, "计算机制造"},
     {EnterpriseTable::telephone, "0755-1"},
     {"注册资本", "100万美元"}});

QString makeStore(const QTemporaryDir &dir)
{
    // The file name must stay zoradu.dll: sqliteSearchGivesIndexAnswer rebuilds this path from
    // m_dir to open a second connection on the same store. The 注册资本 column is added on top of the
    // columns the table already has.
    return createCompanyStore(dir.filePath(QStringLiteral("zoradu.dll")), companies,
                              {QStringLiteral("注册资本 TEXT")});
}

// Many rows, more than the grid shows, with telephone numbers and names
// longer than their columns are wide.
QString makeLongStore(const QTemporaryDir &dir, int rows)
{
    // Each row n gets code WSn and a company name with n in it, so every row is told apart in the
    // grid and in tooltips.
    QList<CompanyRow> wide;
    for (int n = 1; n <= rows; ++n) {
        // arg(n, 6, 10, '0') pads n to six digits, so n = 3 gives "0755-86000003, 0755-86001999 转
        // 8001". That is long enough to be cut at the phone column's 90-pixel width. Fax is left
        // empty, which cutCellsShowWholeText expects to show no tooltip.
        wide << CompanyRow{
            {EnterpriseTable::enterpriseCode, QStringLiteral("WS%1").arg(n)},
            {EnterpriseTable::province, "广东省"},
            {EnterpriseTable::companyName,
             QStringLiteral("深圳市第%1号前海国际供应链管理股份有限公司").arg(n)},
            {EnterpriseTable::address, "深圳市南山区科技园"},
            {EnterpriseTable::businessScope, "软件开发"},
            {EnterpriseTable::tradeCode, "I6510"},
            {EnterpriseTable::postcode, "518057"},
            {EnterpriseTable::trade, "软件和信息技术服务业"},
            {EnterpriseTable::telephone,
             QStringLiteral("0755-86%1, 0755-86001999 转 8001").arg(n, 6, 10, QChar(u'0'))},
            {EnterpriseTable::fax, ""}};
    }
    return createCompanyStore(dir.filePath(QStringLiteral("long.db")), wide);
}

} // namespace

// QTest runs each private slot as a test in declared order, calling init before and cleanup after
// each one. A slot ending in _data fills the table of rows that its namesake then runs once per
// row.
class TestMainWindow final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The window as first shown, whatever another program left remembered.
    void initTestCase() { useOwnSettings(); }
    void init();
    void cleanup();

    void searchFillsGridAndStatus();
    void eachEditFeedsItsCriterion_data();
    void eachEditFeedsItsCriterion();
    void blankCriteriaChangeNothing_data();
    void blankCriteriaChangeNothing();
    void enterDoesNotSearch();
    void keyboardSearch_data();
    void keyboardSearch();
    void rowIndicatorDoubleClick();
    void cutCellsShowWholeText_data();
    void cutCellsShowWholeText();
    void ctrlEndShowsWholeRows();
    void doubleClick_data();
    void doubleClick();
    void movingUpdatesStatusAndDetailAtOnce();
    void ctrlHomeAndEnd_data();
    void ctrlHomeAndEnd();
    void emptyResultKeepsCurrentRecordText();
    void startupFailureShowsOneErrorThenWindow();
    void jetFileWithWrongPassword();
    void damageFoundAfterStartShownOnce();
    void damageClosesTheResultOnShow();
    void fullStopRule_data();
    void fullStopRule();
    void resizeKeepsAnchors();
    void sqliteSearchGivesIndexAnswer_data();
    void sqliteSearchGivesIndexAnswer();
    void cancelledSearchKeepsResult();
    void closingStopsSearch();
    void errorBoxDuringSearchTakesClicks();

private:
    // QVERIFY inside this void helper returns only from the helper. The test is marked failed, but
    // the caller goes on to its next line.
    void setEdit(const char *name, const QString &text);
    void search();
    // Searches run on SQLite, as before the index is ready.
    void holdBackIndex();
    // Searches on SQLite wait, before SQLite is asked anything, until they
    // are cancelled; m_held counts those that started, m_stopped those that
    // were let go.
    void holdSearches();
    // Runs act, once, as soon as a search is held.
    std::unique_ptr<ModalDriver> whenHeld(std::function<void()> act);
    // Finds the label by object name; span1, span2 and span3 are the status bar's current-record,
    // total and third fields as the tests read them.
    QString text(const char *label) const;
    // Detail fields are either QLineEdit or QPlainTextEdit, so the widget is tried as a line edit
    // first and read as plain text otherwise.
    QString detail(const char *field) const;

    // Holds the store file. cleanup destroys it only after m_main, so the window lets go of the
    // file before the directory is removed.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TfrmMain> m_main;
    // Owned by m_main as its Qt parent, so it is deleted with the window and never deleted here.
    TfrmInfo *m_info = nullptr;
    // Collects every message the error presenter would have shown, so a test can count errors
    // without a box blocking it.
    QStringList m_errors;
    // Atomic because the start hook that changes these runs on the search's own thread while the
    // test reads them on the GUI thread.
    std::atomic<int> m_held{0};
    std::atomic<int> m_stopped{0};
};

void TestMainWindow::init()
{
    m_errors.clear();
    // The presenter only records the text; no box appears, so an error at startup or in a search
    // cannot stall the test.
    ErrorHandler::setPresenter([this](const QString &, const QString &text) { m_errors << text; });
    m_dir = std::make_unique<QTemporaryDir>();
    // Each test gets a fresh temporary directory and a freshly created store, so no result,
    // current row or file state carries over from the test before.
    m_main = std::make_unique<TfrmMain>(makeStore(*m_dir));
    checkGridModels(m_main.get());
    // Given the main window's data source so it shows the grid's current record. It is hidden
    // until a double-click opens it.
    m_info = new TfrmInfo(m_main->dataSource(), m_main.get());
    m_main->setInfoWindow(m_info);
    // The fixed 1000×600 size is what the column widths, the double-click point (40, 10) and the
    // layout checks are measured against.
    m_main->resize(1000, 600);
    m_main->show();
    // Mouse clicks and key presses are sent only once the window is exposed; before that they
    // could be lost.
    QVERIFY(QTest::qWaitForWindowExposed(m_main.get()));
}

void TestMainWindow::cleanup()
{
    // An empty hook lets SQLite searches run straight through again. Without clearing it, a held
    // search would block later tests.
    SqliteSearch::setStartHook({});
    m_held = 0;
    m_stopped = 0;
    // The window goes first so its connection is closed before m_dir deletes the store beneath it.
    m_main.reset();
    m_dir.reset();
    // Tests that replace the presenter, such as fullStopRule and errorBoxDuringSearchTakesClicks,
    // leave no capture behind for the next test.
    ErrorHandler::resetPresenter();
}

void TestMainWindow::setEdit(const char *name, const QString &text)
{
    auto *edit = m_main->findChild<QLineEdit *>(QLatin1String(name));
    QVERIFY(edit);
    edit->setText(text);
}

void TestMainWindow::search()
{
    QTest::mouseClick(m_main->findChild<QPushButton *>(QStringLiteral("btnSearch")),
                      Qt::LeftButton);
}

void TestMainWindow::holdBackIndex()
{
    // With the index disabled before the connection opens, searches are answered by SQLite on its
    // thread rather than from the in-memory index.
    m_main->session().setSearchIndexEnabled(false);
    m_main->connection().open();
}

void TestMainWindow::holdSearches()
{
    // The hook receives the search's cancellation flag. Every search that starts bumps m_held and
    // then blocks in it.
    SqliteSearch::setStartHook([this](const std::atomic<bool> &cancelled) {
        ++m_held;
        // C++20 atomic wait: this blocks until the flag is no longer false and a notify wakes it,
        // which happens only when the search is cancelled.
        cancelled.wait(false);
        // Counted only after the wait returns, so m_stopped equal to m_held shows every held
        // search was let go rather than left blocked.
        ++m_stopped;
    });
}

std::unique_ptr<ModalDriver> TestMainWindow::whenHeld(std::function<void()> act)
{
    // The step returns false until a search has been held, so act runs only once the search thread
    // is blocked. The caller keeps the returned driver alive across its search() call.
    return std::make_unique<ModalDriver>([this, act = std::move(act)] {
        if (m_held == 0)
            return false;
        act();
        return true;
    });
}

QString TestMainWindow::text(const char *label) const
{
    return m_main->findChild<QLabel *>(QLatin1String(label))->text();
}

QString TestMainWindow::detail(const char *field) const
{
    QWidget *widget = m_info->findChild<QWidget *>(QLatin1String(field));
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        return edit->text();
    return qobject_cast<QPlainTextEdit *>(widget)->toPlainText();
}

void TestMainWindow::searchFillsGridAndStatus()
{
    // Before any search the status fields are empty, while the website label already has its text.
    QCOMPARE(text("lblWebsite"), QStringLiteral("https://kelvarn.example.com"));
    QVERIFY(text("span1").isEmpty());
    // 广 matches provinces 广东省 twice (WS1, WS4) and 广西壮族自治区 once (WS2), giving 3 rows; 江苏省 is left
    // out.
    setEdit("edtCity", QStringLiteral("广"));
    search();
    auto *grid = m_main->findChild<QTableView *>(QStringLiteral("DBGrid1"));
    QCOMPARE(grid->model()->rowCount(), 3);
    QCOMPARE(grid->model()->columnCount(), 9);
    QCOMPARE(grid->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("公司名称"));
    // Column 3 is laid out 400 pixels wide. cutCellsShowWholeText checks that laid-out widths are
    // not stretched to fit text.
    QCOMPARE(grid->columnWidth(3), 400);
    // A search makes its first row current, so span1 reads 1 at once and span3 stays empty.
    QCOMPARE(grid->currentIndex().row(), 0);
    QCOMPARE(text("span1"), QStringLiteral("当前记录：1"));
    QCOMPARE(text("span2"), QStringLiteral("总记录：3"));
    QVERIFY(text("span3").isEmpty());
    QVERIFY(m_errors.isEmpty());
}

void TestMainWindow::eachEditFeedsItsCriterion_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("statement");
    QTest::addColumn<int>("total");
    // Every statement starts with WHERE 1=1, so each criterion can be appended as " AND …" whether
    // or not others came first.
    const QString head = QStringLiteral("SELECT * FROM 外商 WHERE 1=1");
    // Trade code and province match as prefixes (like 'C39%'); company name, industry and address
    // match anywhere (like '%…%'). C39 finds all four rows because each row's trade code is C3911.
    QTest::newRow("industry code") << "edtTradeCode"
                                   << "C39" << head + " AND 行业代码 like 'C39%'" << 4;
    // Business scope is compared through LCase on both sides, so SOFTWARE finds WS1's "Software"
    // and nothing else, giving 1.
    QTest::newRow("business scope")
        << "edtSell"
        << "SOFTWARE" << head + " AND InStr(1,LCase(经营范围),LCase('SOFTWARE'),0)<>0" << 1;
    // 电子 appears in WS1's and WS3's names, so 2.
    QTest::newRow("company name") << "edtComName"
                                  << "电子" << head + " AND 公司名称 like '%电子%'" << 2;
    QTest::newRow("industry") << "edtTrade"
                              << "制造" << head + " AND 行业 like '%制造%'" << 4;
    QTest::newRow("province") << "edtCity"
                              << "广" << head + " AND 省份 like '广%'" << 3;
    QTest::newRow("address") << "edtAddr"
                             << "路2" << head + " AND 地址 like '%路2%'" << 1;
}

// Text typed into an edit becomes its own criterion's condition, and only that.
void TestMainWindow::eachEditFeedsItsCriterion()
{
    QFETCH(QString, edit);
    QFETCH(QString, text);
    QFETCH(QString, statement);
    QFETCH(int, total);
    // The edit's object name is ASCII, so converting to Latin-1 keeps it unchanged for findChild.
    setEdit(edit.toLatin1().constData(), text);
    search();
    QCOMPARE(m_main->query()->sql(), statement);
    QCOMPARE(m_main->query()->recordCount(), total);
    QCOMPARE(this->text("span2"), totalText(total));
    QVERIFY(m_errors.isEmpty());
}

void TestMainWindow::blankCriteriaChangeNothing_data()
{
    QTest::addColumn<QString>("criterion");
    QTest::newRow("empty") << QString();
    QTest::newRow("spaces") << QStringLiteral("   ");
    QTest::newRow("tabs and line breaks") << QStringLiteral("\t \r\n");
}

void TestMainWindow::blankCriteriaChangeNothing()
{
    QFETCH(QString, criterion);
    // A real result with its second row current is set up first, so the blank search can be seen
    // to leave both untouched.
    setEdit("edtComName", QStringLiteral("电子"));
    search();
    QCOMPARE(text("span2"), QStringLiteral("总记录：2"));
    QTest::keyClick(m_main->findChild<QTableView *>(QStringLiteral("DBGrid1")), Qt::Key_Down);
    QCOMPARE(text("span1"), QStringLiteral("当前记录：2"));

    // All six edits are blanked at once. With no criterion given, the search keeps the open result
    // with its total 2 and current row 2, and shows no error.
    for (const char *edit :
         {"edtComName", "edtSell", "edtTradeCode", "edtCity", "edtTrade", "edtAddr"})
        setEdit(edit, criterion);
    search();
    QVERIFY(m_main->query()->isOpen());
    QCOMPARE(m_main->query()->recordCount(), 2);
    QCOMPARE(text("span1"), QStringLiteral("当前记录：2"));
    QCOMPARE(text("span2"), QStringLiteral("总记录：2"));
    QVERIFY(m_errors.isEmpty());
}

void TestMainWindow::enterDoesNotSearch()
{
    auto *edit = m_main->findChild<QLineEdit *>(QStringLiteral("edtCity"));
    edit->setText(QStringLiteral("广"));
    edit->setFocus();
    // Both the main Return key and the keypad Enter are tried. Neither opens a query nor fills the
    // total.
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClick(edit, Qt::Key_Enter);
    QVERIFY(!m_main->query()->isOpen());
    QVERIFY(text("span2").isEmpty());
}

void TestMainWindow::keyboardSearch_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QKeySequence>("keys");
    QTest::newRow("F5 in an edit") << "edtCity" << QKeySequence(Qt::Key_F5);
    QTest::newRow("Ctrl+Enter in an edit") << "edtCity" << QKeySequence(Qt::CTRL | Qt::Key_Return);
    QTest::newRow("Ctrl+Enter on the keypad")
        << "edtTrade" << QKeySequence(Qt::CTRL | Qt::Key_Enter);
    QTest::newRow("F5 in the grid") << "DBGrid1" << QKeySequence(Qt::Key_F5);
}

// The button takes no focus and Enter does not search: these keys do, as a
// click on the button would.
void TestMainWindow::keyboardSearch()
{
    QFETCH(QString, from);
    QFETCH(QKeySequence, keys);
    setEdit("edtCity", QStringLiteral("广"));
    // Active as far as the application is concerned, with or without a
    // window manager to hand out the focus.
    QApplication::setActiveWindow(m_main.get());
    QTRY_COMPARE(QApplication::activeWindow(), m_main.get());
    auto *target = m_main->findChild<QWidget *>(from);
    target->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), target);

    // The sequence goes to the window handle so it passes through Qt's shortcut handling as real
    // key presses would, whichever widget has focus.
    QTest::keySequence(m_main->windowHandle(), keys);
    QVERIFY(m_main->query()->isOpen());
    QCOMPARE(text("span2"), QStringLiteral("总记录：3"));
    QCOMPARE(text("span1"), QStringLiteral("当前记录：1"));
    // Searching from the keyboard leaves focus where it was, in the edit or in the grid.
    QCOMPARE(QApplication::focusWidget(), target);
    QVERIFY(m_errors.isEmpty());
}

// A double-click on the row indicator opens the detail window on that row.
void TestMainWindow::rowIndicatorDoubleClick()
{
    auto *grid = m_main->findChild<QTableView *>(QStringLiteral("DBGrid1"));
    QHeaderView *indicator = grid->verticalHeader();
    // With no result the header has no sections; a double-click there must not open the detail
    // window.
    QTest::mouseDClick(indicator->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(!m_info->isVisible()); // nothing to show yet

    setEdit("edtCity", QStringLiteral("广"));
    search();
    // sectionViewportPosition(1) is the top of the second row's section, so +5 lands inside it.
    // For 广 the second row is WS2.
    const QPoint secondRow(indicator->width() / 2, indicator->sectionViewportPosition(1) + 5);
    // A single click first makes the row current, then the double-click opens the detail window on
    // it.
    QTest::mouseClick(indicator->viewport(), Qt::LeftButton, {}, secondRow);
    QTest::mouseDClick(indicator->viewport(), Qt::LeftButton, {}, secondRow);
    QVERIFY(m_info->isVisible());
    QCOMPARE(text("span1"), QStringLiteral("当前记录：2"));
    QCOMPARE(detail("edtComName"), QStringLiteral("南宁绿源食品有限公司"));
    QVERIFY(m_errors.isEmpty());
}

void TestMainWindow::cutCellsShowWholeText_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("cut");
    // Column numbers follow the grid's order: 0 省份, 1 公司名称, 2 地址, 5 邮编, 6 行业, 7 电话, 8 传真. Which
    // ones are cut depends on makeLongStore's long names, trade and phone text.
    QTest::newRow("省份 fits") << 0 << false;
    QTest::newRow("公司名称 cut") << 1 << true;
    QTest::newRow("地址 fits") << 2 << false;
    QTest::newRow("邮编 fits") << 5 << false;
    QTest::newRow("行业 cut") << 6 << true;
    QTest::newRow("电话 cut") << 7 << true;
    QTest::newRow("传真 empty") << 8 << false;
}

// The laid-out widths stay; hovering a cut cell shows its whole text.
void TestMainWindow::cutCellsShowWholeText()
{
    QFETCH(int, column);
    QFETCH(bool, cut);
    // Replaces the fixture window with one over the long store; m_info is not recreated because no
    // detail window is used here.
    cleanup();
    QTemporaryDir dir;
    m_main = std::make_unique<TfrmMain>(makeLongStore(dir, 3));
    checkGridModels(m_main.get());
    m_main->resize(1200, 600);
    m_main->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_main.get()));
    setEdit("edtCity", QStringLiteral("广东"));
    search();

    auto *grid = m_main->findChild<DbGrid *>(QStringLiteral("DBGrid1"));
    // The phone column keeps its laid-out 90 pixels even though every phone text is longer.
    QCOMPARE(grid->columnWidth(7), 90);
    // Row 1 is scrolled into view so visualRect gives a real position inside the viewport.
    grid->scrollTo(grid->model()->index(1, column));
    const QModelIndex index = grid->model()->index(1, column);
    const QString whole = index.data().toString();
    // cutText returns the whole text only when the cell shows it cut, and an empty string
    // otherwise.
    QCOMPARE(grid->cutText(index), cut ? whole : QString());

    // As the pointer rests on the cell.
    const QPoint at = grid->visualRect(index).center();
    // A ToolTip help event at the cell's centre, carrying the matching global position, is what
    // the viewport gets when the pointer rests there.
    QHelpEvent help(QEvent::ToolTip, at, grid->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(grid->viewport(), &help);
    // QTRY waits because the tooltip may appear only after the event has been handled.
    if (cut)
        QTRY_COMPARE(QToolTip::text(), whole);
    else
        QTRY_VERIFY(QToolTip::text().isEmpty());
    // Hidden so the next data row does not start with this row's tooltip still showing.
    QToolTip::hideText();
}

// Ctrl+End shows the last row and whole rows above it, none half under the header.
void TestMainWindow::ctrlEndShowsWholeRows()
{
    cleanup();
    QTemporaryDir dir;
    m_main = std::make_unique<TfrmMain>(makeLongStore(dir, 200));
    checkGridModels(m_main.get());
    m_main->resize(1000, 600);
    m_main->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_main.get()));
    setEdit("edtCity", QStringLiteral("广东"));
    search();
    auto *grid = m_main->findChild<QTableView *>(QStringLiteral("DBGrid1"));
    grid->setFocus();
    // Done twice, so a Ctrl+End that follows a Ctrl+Home scrolls just as well as the first one.
    for (int round = 0; round < 2; ++round) {
        QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(text("span1"), QStringLiteral("当前记录：200"));
        QVERIFY(grid->viewport()->rect().contains(grid->visualRect(grid->currentIndex())));
        const int top = grid->rowAt(0);
        // The first visible row starts exactly at the viewport's top, so no row is partly hidden
        // under the header.
        QCOMPARE(grid->rowViewportPosition(top), 0);
        QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(grid->rowAt(0), 0);
        QCOMPARE(grid->rowViewportPosition(0), 0);
    }
}

void TestMainWindow::doubleClick_data()
{
    QTest::addColumn<QString>("company");
    QTest::addColumn<bool>("opens");
    QTest::newRow("before any search") << QString() << false;
    QTest::newRow("nothing found") << QStringLiteral("不存在") << false;
    QTest::newRow("rows found") << QStringLiteral("电子") << true;
}

void TestMainWindow::doubleClick()
{
    QFETCH(QString, company);
    QFETCH(bool, opens);
    if (!company.isEmpty()) {
        setEdit("edtComName", company);
        search();
    }
    auto *grid = m_main->findChild<QTableView *>(QStringLiteral("DBGrid1"));
    // The point (40, 10) is inside the first row of the first column whenever there are rows.
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, QPoint(40, 10));
    QCOMPARE(m_info->isVisible(), opens);
    if (opens) {
        // The first of the 电子 rows is WS1.
        QCOMPARE(detail("edtComName"), QStringLiteral("深圳华光电子有限公司"));
        QVERIFY(m_info->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(!m_info->isModal());
        QCOMPARE(m_info->size(), QSize(572, 295));
        // Its close button only hides it.
        m_info->close();
        QVERIFY(!m_info->isVisible());
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, QPoint(40, 10));
        QVERIFY(m_info->isVisible());
    }
}

void TestMainWindow::movingUpdatesStatusAndDetailAtOnce()
{
    setEdit("edtTradeCode", QStringLiteral("C39"));
    search();
    // N2 is triggered only to show that it does nothing that breaks the steps after it.
    m_main->findChild<QAction *>(QStringLiteral("N2"))->trigger(); // shown, does nothing
    auto *grid = m_main->findChild<QTableView *>(QStringLiteral("DBGrid1"));
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, QPoint(40, 10));
    // The double-click opened the detail window on row 1, WS1 in 广东省.
    QCOMPARE(detail("edtProvince"), QStringLiteral("广东省"));

    grid->setFocus();
    // A single Down moves the status bar and all detail fields to WS2 in the same step, with no
    // extra event processing; its fax is empty.
    QTest::keyClick(grid, Qt::Key_Down);
    QCOMPARE(text("span1"), QStringLiteral("当前记录：2"));
    QCOMPARE(detail("edtComName"), QStringLiteral("南宁绿源食品有限公司"));
    QCOMPARE(detail("edtProvince"), QStringLiteral("广西壮族自治区"));
    QCOMPARE(detail("memScope"), QStringLiteral("食品加工"));
    QCOMPARE(detail("edtFax"), QString());

    QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(text("span1"), QStringLiteral("当前记录：4"));
    // Ctrl+End changes the row but keeps the column, here 0 from the double-click.
    QCOMPARE(grid->currentIndex().column(), 0); // stays in the column being read
    QCOMPARE(detail("edtComName"), QStringLiteral("广州O'Neil贸易有限公司"));

    // Moving the record moves the grid too.
    m_main->query()->moveTo(2);
    QCOMPARE(grid->currentIndex().row(), 2);
    QCOMPARE(text("span1"), QStringLiteral("当前记录：3"));
}

void TestMainWindow::ctrlHomeAndEnd_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("row");
    QTest::newRow("Ctrl+Home") << int(Qt::Key_Home) << 0;
    QTest::newRow("Ctrl+End") << int(Qt::Key_End) << 3;
}

void TestMainWindow::ctrlHomeAndEnd()
{
    QFETCH(int, key);
    QFETCH(int, row);

    setEdit("edtTradeCode", QStringLiteral("C39"));
    search();
    auto *grid = m_main->findChild<QTableView *>(QStringLiteral("DBGrid1"));
    grid->setFocus();
    // Row 1, column 2 is the second company's address. The check below confirms Ctrl+Home and
    // Ctrl+End keep column 2.
    grid->setCurrentIndex(grid->model()->index(1, 2)); // second company, its address
    QCOMPARE(text("span1"), QStringLiteral("当前记录：2"));

    QTest::keyClick(grid, Qt::Key(key), Qt::ControlModifier);
    QCOMPARE(m_main->query()->currentRow(), row);
    QCOMPARE(grid->currentIndex().row(), row);
    QCOMPARE(grid->currentIndex().column(), 2);
    // Rows are zero-based and span1 is one-based: Ctrl+End lands on row 3 and shows 当前记录：4.
    QCOMPARE(text("span1"), QStringLiteral("当前记录：%1").arg(row + 1));
    QVERIFY(m_errors.isEmpty());
}

void TestMainWindow::emptyResultKeepsCurrentRecordText()
{
    setEdit("edtComName", QStringLiteral("电子"));
    search();
    auto *grid = m_main->findChild<QTableView *>(QStringLiteral("DBGrid1"));
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, QPoint(40, 10));
    QVERIFY(m_info->isVisible());
    QTest::keyClick(grid, Qt::Key_Down);
    QCOMPARE(text("span1"), QStringLiteral("当前记录：2"));

    setEdit("edtComName", QStringLiteral("没有这家公司"));
    search();
    QCOMPARE(text("span2"), QStringLiteral("总记录：0"));
    // An empty result clears the total and the grid, but span1 keeps the last record number, 2.
    QCOMPARE(text("span1"), QStringLiteral("当前记录：2"));
    QCOMPARE(grid->model()->rowCount(), 0);
    // The detail window stays open but blank, since no record is current.
    QVERIFY(m_info->isVisible());
    QCOMPARE(detail("edtComName"), QString());
    QCOMPARE(detail("memScope"), QString());
}

void TestMainWindow::startupFailureShowsOneErrorThenWindow()
{
    // Drops the fixture window so only this window's errors are counted. cleanup also reset the
    // presenter, so it is installed again below.
    cleanup();
    m_errors.clear();
    ErrorHandler::setPresenter([this](const QString &, const QString &text) { m_errors << text; });
    QTemporaryDir empty;
    // The directory is new and empty, so this path names no file.
    const QString missing = empty.filePath(QStringLiteral("zoradu.dll"));
    TfrmMain main(missing);
    checkGridModels(&main);
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors[0].contains(QStringLiteral("zoradu.dll")), qPrintable(m_errors[0]));
    // With no store the label keeps its object name as text.
    QCOMPARE(main.findChild<QLabel *>(QStringLiteral("lblWebsite"))->text(),
             QStringLiteral("lblWebsite"));

    main.findChild<QLineEdit *>(QStringLiteral("edtCity"))->setText(QStringLiteral("广"));
    QTest::mouseClick(main.findChild<QPushButton *>(QStringLiteral("btnSearch")), Qt::LeftButton);
    // Each search without a store repeats the startup error word for word, and no query is opened.
    QCOMPARE(m_errors.size(), 2);
    QCOMPARE(m_errors[1], m_errors[0]);
    QVERIFY(!main.query()->isOpen());
    QVERIFY(main.findChild<QLabel *>(QStringLiteral("span2"))->text().isEmpty());

    // Once the file is there, the next search connects and finds it.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QFile::copy(makeStore(*m_dir), missing));
    QTest::mouseClick(main.findChild<QPushButton *>(QStringLiteral("btnSearch")), Qt::LeftButton);
    // The file now exists, so this search connects without a new error and finds the three 广 rows.
    QCOMPARE(m_errors.size(), 2);
    QCOMPARE(main.findChild<QLabel *>(QStringLiteral("span2"))->text(),
             QStringLiteral("总记录：3"));
}

void TestMainWindow::damageFoundAfterStartShownOnce()
{
    // The store opens (its schema reads well); the check of its pages, in
    // the background, finds two leaf pages swapped. The user hears of it
    // once, and searches then refuse the store instead of showing part of it.
    cleanup();
    m_errors.clear();
    ErrorHandler::setPresenter([this](const QString &, const QString &text) { m_errors << text; });
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("zoradu.dll"));
    // 800 rows in a paged store; swapping two leaf pages leaves its schema readable, so the window
    // opens before the damage is found.
    createPagedStore(path, 800);
    QVERIFY(swapLeafPages(path));
    TfrmMain main(path);
    checkGridModels(&main);
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    // The page check runs in the background, so up to ten seconds are allowed for its report.
    QTRY_COMPARE_WITH_TIMEOUT(m_errors.size(), 1, 10000);
    QVERIFY2(m_errors[0].contains(QStringLiteral("已损坏")), qPrintable(m_errors[0]));
    QVERIFY2(m_errors[0].contains(QDir::toNativeSeparators(path)), qPrintable(m_errors[0]));
    // A short wait then a recount shows the damage is reported once, not once per page or per
    // check.
    QTest::qWait(100);
    QCOMPARE(m_errors.size(), 1);

    main.findChild<QLineEdit *>(QStringLiteral("edtCity"))->setText(QStringLiteral("广"));
    QTest::mouseClick(main.findChild<QPushButton *>(QStringLiteral("btnSearch")), Qt::LeftButton);
    // A search after the damage repeats the same message, opens no query and leaves the grid
    // empty.
    QCOMPARE(m_errors.size(), 2);
    QCOMPARE(m_errors[1], m_errors[0]);
    QVERIFY(!main.query()->isOpen());
    QCOMPARE(main.findChild<QTableView *>(QStringLiteral("DBGrid1"))->model()->rowCount(), 0);
}

// Damage found while a result is on show: the result cannot be trusted
// whole, so it goes, from the grid and the detail window, and the user
// hears of it once.
void TestMainWindow::damageClosesTheResultOnShow()
{
    setEdit("edtCity", QStringLiteral("广"));
    search();
    auto *grid = m_main->findChild<QTableView *>(QStringLiteral("DBGrid1"));
    QCOMPARE(grid->model()->rowCount(), 3);
    QCOMPARE(detail("edtComName"), QStringLiteral("深圳华光电子有限公司"));

    // Reported as if found in the background while the 广 result and WS1's details are on show.
    m_main->connection().reportFailure(QStringLiteral("数据库文件已损坏"));
    // QTRY waits in case the report is handled later rather than within reportFailure.
    QTRY_COMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors[0].startsWith(QStringLiteral("数据库文件已损坏")), qPrintable(m_errors[0]));
    QVERIFY(!m_main->query()->isOpen());
    QCOMPARE(grid->model()->rowCount(), 0);
    QCOMPARE(detail("edtComName"), QString());
}

// The product's password does not open a file protected by another one.
void TestMainWindow::jetFileWithWrongPassword()
{
    cleanup();
    m_errors.clear();
    ErrorHandler::setPresenter([this](const QString &, const QString &text) { m_errors << text; });
    // Jet files are read through this external reader; both paths come from build-time
    // definitions.
    JetLoader::setReaderPath(QStringLiteral(QUORVANE_BIN_DIR "/quorvane-jet-reader"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("zoradu.dll"));
    QVERIFY(
        QFile::copy(QStringLiteral(QUORVANE_TEST_FIXTURES "/jet/V2000_with-password.mdb"), path));
    TfrmMain main(path);
    checkGridModels(&main);
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    // The wrong password gives one startup error that mentions 密码, and the connection stays
    // closed.
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors[0].contains(QStringLiteral("密码")), qPrintable(m_errors[0]));
    QVERIFY(!main.connection().isConnected());

    // The product's own Jet file opens and searches like the store.
    QVERIFY(QFile::remove(path));
    QVERIFY(
        QFile::copy(QStringLiteral(QUORVANE_TEST_FIXTURES "/jet/waishang-jackcess-300.mdb"), path));
    main.findChild<QLineEdit *>(QStringLiteral("edtCity"))->setText(QStringLiteral("广东"));
    QTest::mouseClick(main.findChild<QPushButton *>(QStringLiteral("btnSearch")), Qt::LeftButton);
    QCOMPARE(m_errors.size(), 1);
    QCOMPARE(main.findChild<QLabel *>(QStringLiteral("span2"))->text(),
             QStringLiteral("总记录：50"));
}

void TestMainWindow::fullStopRule_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // A full stop is added unless the text already ends in "." or ",". A digit gets one ("code
    // 42."), and so does the ideographic 。, which is not counted as a full stop. Empty text stays
    // empty.
    QTest::newRow("ASCII") << QStringLiteral("Disk full") << QStringLiteral("Disk full.");
    QTest::newRow("ends in a full stop") << QStringLiteral("Done.") << QStringLiteral("Done.");
    QTest::newRow("ends in a digit") << QStringLiteral("code 42") << QStringLiteral("code 42.");
    QTest::newRow("ends in a comma") << QStringLiteral("a,") << QStringLiteral("a,");
    QTest::newRow("ideographic full stop")
        << QStringLiteral("找不到文件。") << QStringLiteral("找不到文件。.");
    QTest::newRow("empty") << QString() << QString();
}

void TestMainWindow::fullStopRule()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    // displayText alone must give the same text that dispatch shows below.
    QCOMPARE(ErrorHandler::displayText(message), shown);
    QString title;
    QString text;
    ErrorHandler::setPresenter([&](const QString &t, const QString &m) {
        title = t;
        text = m;
    });
    // dispatch runs the lambda and catches the runtime_error it throws. The presenter gets the
    // title Vantorel and the message after displayText.
    ErrorHandler::dispatch([&] { throw std::runtime_error(message.toStdString()); });
    QCOMPARE(title, QStringLiteral("Vantorel"));
    QCOMPARE(text, shown);
}

void TestMainWindow::resizeKeepsAnchors()
{
    auto *panel = m_main->findChild<QWidget *>(QStringLiteral("bsSkinPanel1"));
    auto *button = m_main->findChild<QWidget *>(QStringLiteral("btnSearch"));
    auto *grid = m_main->findChild<QWidget *>(QStringLiteral("DBGrid1"));
    auto *status = m_main->findChild<QWidget *>(QStringLiteral("sbarInfo"));
    // The last size returns the window to its fixture size of 1000×600.
    for (const QSize size : {QSize(800, 500), QSize(1200, 800), QSize(1000, 600)}) {
        m_main->resize(size);
        QTRY_COMPARE(m_main->size(), size);
        // Lets the layout finish settling after the resize before geometries are read.
        QCoreApplication::processEvents();
        const QWidget *central = m_main->centralWidget();
        QCOMPARE(panel->y(), 0);
        QCOMPARE(panel->height(), 137);
        QCOMPARE(panel->width(), central->width());
        // geometry().right() is x + width − 1, so this is the gap between the button's right edge
        // and the panel's, kept at 44 pixels.
        QCOMPARE(panel->width() - button->geometry().right() - 1, 44);
        QCOMPARE(button->y(), 56);
        QCOMPARE(status->geometry().bottom(), central->height() - 1);
        QCOMPARE(status->height(), 21);
        // The grid's bottom edge, mapped into the central widget, must sit no lower than the
        // status bar's top and at most 8 pixels above it.
        const QPoint gridBottom = grid->mapTo(central, QPoint(0, grid->height()));
        QVERIFY(gridBottom.y() <= status->y());
        QVERIFY(gridBottom.y() >= status->y() - 8);
    }
}

void TestMainWindow::sqliteSearchGivesIndexAnswer_data()
{
    QTest::addColumn<SearchCriteria>("criteria");
    QTest::addColumn<int>("total");
    const auto row = [](const char *name, SearchCriteria criteria, int total) {
        QTest::newRow(name) << criteria << total;
    };
    // Uses a pointer to a SearchCriteria member to build criteria with just that one field set.
    const auto only = [](QString SearchCriteria::*criterion, const QString &text) {
        SearchCriteria criteria;
        criteria.*criterion = text;
        return criteria;
    };
    row("province", only(&SearchCriteria::province, QStringLiteral("广")), 3);
    // 广 gives WS1, WS2 and WS4; of those only WS1's name has 电子, so 1.
    SearchCriteria two = only(&SearchCriteria::province, QStringLiteral("广"));
    two.companyName = QStringLiteral("电子");
    row("province and company", two, 1);
    row("scope in another case", only(&SearchCriteria::businessScope, QStringLiteral("SOFTWARE")),
        1);
    // A single quote in the text must still match WS4's name, not break the statement.
    row("quote", only(&SearchCriteria::companyName, QStringLiteral("O'Neil")), 1);
    row("every company", only(&SearchCriteria::tradeCode, QStringLiteral("C39")), 4);
    row("nothing found", only(&SearchCriteria::address, QStringLiteral("无此地址")), 0);
}

// Before the index is ready, SQLite's answer on its own thread fills the
// grid and the status bar with what the index answers once it is.
void TestMainWindow::sqliteSearchGivesIndexAnswer()
{
    QFETCH(SearchCriteria, criteria);
    QFETCH(int, total);
    // The window's search goes to SQLite, while the connection made below answers from the index,
    // so the two paths are compared.
    holdBackIndex();
    for (const SearchCriterion &criterion : searchCriteriaTable())
        setEdit(criterion.edit, criteria.*criterion.value);
    search();

    Connection indexed;
    SearchSession session(indexed);
    // The same store file with the store's password, opened on a second connection whose session
    // keeps the index enabled.
    indexed.setConnectionString(DatabaseLocation::connectionString(
        m_dir->filePath(QStringLiteral("zoradu.dll")), DatabaseLocation::password));
    indexed.open();
    QCOMPARE(session.searchIndex()->waitUntilBuilt(), SearchIndex::State::Ready);
    // Confirms this answer came from the index in memory, not from SQLite.
    QVERIFY(searchAnsweredInMemory(session, criteria));
    Query answer(&indexed);
    QCOMPARE(runSearch(session, answer, criteria), std::optional<qint64>(total));

    const Query *shown = m_main->query();
    QCOMPARE(shown->sql(), answer.sql());
    // Row ids are compared in order, so the SQLite answer must give the same rows in the same
    // sequence, not just the same count.
    QCOMPARE(std::vector<qint64>(shown->tableRowIds().begin(), shown->tableRowIds().end()),
             std::vector<qint64>(answer.tableRowIds().begin(), answer.tableRowIds().end()));
    QCOMPARE(m_main->findChild<QTableView *>(QStringLiteral("DBGrid1"))->model()->rowCount(),
             total);
    QCOMPARE(text("span2"), totalText(total));
    QVERIFY(m_errors.isEmpty());
}

// 取消 in the wait's dialog stops the search: the result on show stays
// whole, with its total and its current row, and nothing else can search
// meanwhile. The next search runs as ever.
void TestMainWindow::cancelledSearchKeepsResult()
{
    holdBackIndex();
    setEdit("edtCity", QStringLiteral("广"));
    search();
    QCOMPARE(text("span2"), QStringLiteral("总记录：3"));
    auto *grid = m_main->findChild<QTableView *>(QStringLiteral("DBGrid1"));
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Down);
    QCOMPARE(text("span1"), QStringLiteral("当前记录：2"));
    // Kept so the result on show can be checked to be this one after the cancelled search.
    const QString statement = m_main->query()->sql();

    holdSearches();
    // Criteria change to 电子 so a finished search would give 2 rows; seeing 3 afterwards shows the
    // old result stayed.
    setEdit("edtCity", QString());
    setEdit("edtComName", QStringLiteral("电子"));
    auto *button = m_main->findChild<QPushButton *>(QStringLiteral("btnSearch"));
    QString label;
    bool buttonEnabled = true;
    // Returns false until the progress dialog is visible. Then, while the search is held, it tries
    // the search button and F5, and clicks the dialog's push button to cancel.
    ModalDriver driver([&] {
        auto *progress = m_main->findChild<QProgressDialog *>();
        if (!progress || !progress->isVisible())
            return false;
        label = progress->labelText();
        buttonEnabled = button->isEnabled();
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::keyClick(m_main->windowHandle(), Qt::Key_F5);
        QTest::mouseClick(progress->findChild<QPushButton *>(), Qt::LeftButton);
        return true;
    });
    search();
    QCOMPARE(label, QStringLiteral("正在查询，请稍候…"));
    QVERIFY(!buttonEnabled);
    // Exactly one held search shows neither the click nor F5 started another; one stopped shows
    // the cancellation reached the waiting hook.
    QCOMPARE(m_held.load(), 1);
    QCOMPARE(m_stopped.load(), 1);
    QCOMPARE(m_main->query()->sql(), statement);
    QCOMPARE(grid->model()->rowCount(), 3);
    QCOMPARE(text("span2"), QStringLiteral("总记录：3"));
    QCOMPARE(text("span1"), QStringLiteral("当前记录：2"));
    // The grid marks what the result's own criteria matched.
    QVERIFY(m_main->dataSource()->matches().covers(EnterpriseTable::province));
    QVERIFY(!m_main->dataSource()->matches().covers(EnterpriseTable::companyName));
    QVERIFY(button->isEnabled());
    QVERIFY(m_errors.isEmpty());

    // With the hook cleared the same 电子 criteria now run through, giving 2.
    SqliteSearch::setStartHook({});
    search();
    QCOMPARE(text("span2"), QStringLiteral("总记录：2"));
    QCOMPARE(grid->model()->rowCount(), 2);
}

// Closing the window while it waits for a search stops the search, and the
// wait ends with it: the program can quit at once.
void TestMainWindow::closingStopsSearch()
{
    holdBackIndex();
    holdSearches();
    setEdit("edtCity", QStringLiteral("广"));
    // Closes the window only once the search thread is blocked in the hook.
    const auto close = whenHeld([this] { m_main->close(); });
    search();
    // search() returned after the close, and the hook was let go exactly once, so no search thread
    // is left waiting.
    QCOMPARE(m_stopped.load(), 1);
    QVERIFY(!m_main->isVisible());
    QVERIFY(!m_main->query()->isOpen());
    QVERIFY(m_errors.isEmpty());
}

// Damage found while the window waits for a search is told in an error
// box, which must take the user's click: the wait holds back the input to
// the window, not to a box that must be answered.
void TestMainWindow::errorBoxDuringSearchTakesClicks()
{
    // The real presenter is restored so the damage appears in a QMessageBox that must be clicked.
    ErrorHandler::resetPresenter();
    holdBackIndex();
    holdSearches();
    setEdit("edtCity", QStringLiteral("广"));
    const auto damage = whenHeld(
        [this] { m_main->connection().reportFailure(QStringLiteral("数据库文件已损坏")); });
    bool clickTaken = false;
    ModalDriver answer([&] {
        auto *box = activeModal<QMessageBox>();
        if (!box)
            return false;
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        // The click counts as taken only if it hid the box. done(Ok) follows so the box is closed
        // even if the click was ignored.
        clickTaken = !box->isVisible();
        box->done(QMessageBox::Ok);
        // Closing the window ends the held search, as in closingStopsSearch, so search() below
        // returns.
        m_main->close();
        return true;
    });
    search();
    QVERIFY(clickTaken);
    QCOMPARE(m_stopped.load(), 1);
}

// Creates the application object and runs every test slot of TestMainWindow.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
