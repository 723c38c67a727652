// The main window as laid out: every caption, name, position and width the
// layout fixes, read from the real widgets in the program's own skin, so that
// a stray edit of the layout shows here.

#include "OwnSettings.h"
#include "app/Mainfrm.h"
#include "data/search/Query.h"
#include "views/ErrorHandler.h"
#include "views/Skin.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionMenuItem>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "TestStores.h"

#include <memory>

namespace {

// The size the layout was made for: a client area of 792 x 466 under the
// 22-pixel menu bar.
constexpr QSize designSize(792, 488);

QString makeStore(const QTemporaryDir &dir)
{
    // The store is empty, so the window shows its columns with no rows; gridColumns expects a row
    // count of 0.
    return createCompanyStore(dir.filePath(QStringLiteral("zoradu.dll")), {});
}

// This finds a descendant by object name. A missing widget stops the whole run with qFatal, and
// the message names the expected class. T must therefore be a QObject type with a static
// meta-object.
template<class T> T *child(QObject *parent, const QString &name)
{
    T *found = parent->findChild<T *>(name);
    if (!found)
        qFatal("no %s named %s", T::staticMetaObject.className(), qPrintable(name));
    return found;
}

// The first column of an image, from the left, whose pixels differ from the other's.
int firstDifferingColumn(const QImage &a, const QImage &b)
{
    // Columns are scanned outermost, so the result is the leftmost column with any differing
    // pixel, whatever its row. It returns -1 when the images match. The callers compare images of
    // equal size.
    for (int x = 0; x < a.width(); ++x) {
        for (int y = 0; y < a.height(); ++y) {
            if (a.pixel(x, y) != b.pixel(x, y))
                return x;
        }
    }
    return -1;
}

// The first column, from the left, holding a pixel that is not transparent.
int firstOpaqueColumn(const QImage &image)
{
    // Any alpha above zero counts as opaque. A wholly transparent image gives -1.
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (qAlpha(image.pixel(x, y)) > 0)
                return x;
        }
    }
    return -1;
}

} // namespace

class TestMainLayout final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void window();
    void menus_data();
    void menus();
    void onlineUpdateDoesNothing();
    void criteria_data();
    void criteria();
    void searchButton();
    void gridColumns_data();
    void gridColumns();
    void statusPanels_data();
    void statusPanels();
    void focusOrder();
    void menuBarHeight();
    void buttonPicture();
    void nothingOverlapsAtMinimumWidth();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TfrmMain> m_main;
    QStringList m_errors;
};

void TestMainLayout::initTestCase()
{
    // The window as first shown, whatever another program left remembered.
    useOwnSettings();
    // The skin is applied to the application before any window is built, so every size and font
    // metric below is measured in it.
    applySkin(*qApp);
}

void TestMainLayout::init()
{
    m_errors.clear();
    ErrorHandler::setPresenter([this](const QString &, const QString &text) { m_errors << text; });
    m_dir = std::make_unique<QTemporaryDir>();
    m_main = std::make_unique<TfrmMain>(makeStore(*m_dir));
    m_main->resize(designSize);
    m_main->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_main.get()));
    // This fails init if building or showing the window reported any error.
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
}

void TestMainLayout::cleanup()
{
    // The window is destroyed before the directory holding its store file.
    m_main.reset();
    m_dir.reset();
    ErrorHandler::resetPresenter();
}

void TestMainLayout::window()
{
    QCOMPARE(m_main->windowTitle(), QStringLiteral("Kelvarn Vantorel"));
    QCOMPARE(m_main->size(), designSize);
    // The central widget is 792 x 466, which is the design size of 488 in height minus the
    // 22-pixel menu bar.
    QCOMPARE(m_main->centralWidget()->size(), QSize(792, 466));
    auto *panel = child<QWidget>(m_main.get(), QStringLiteral("bsSkinPanel1"));
    QCOMPARE(panel->geometry(), QRect(0, 0, 792, 137));
    auto *result = child<QWidget>(m_main.get(), QStringLiteral("GroupBox2"));
    // The result group starts exactly where the 137-pixel criteria panel ends.
    QCOMPARE(result->y(), 137);
    QCOMPARE(child<QWidget>(m_main.get(), QStringLiteral("sbarInfo"))->height(), 21);
    QCOMPARE(child<QLabel>(m_main.get(), QStringLiteral("lblWebsite"))->alignment() &
                 Qt::AlignHorizontal_Mask,
             Qt::AlignRight);
    // Closed, but ready with the statement the first search replaces.
    QVERIFY(!m_main->query()->isOpen());
    QCOMPARE(m_main->query()->sql(), QStringLiteral("select * from 外商"));
}

void TestMainLayout::menus_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<int>("menuIndex");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("exact");
    // Entries added to 控制 after the report are allowed; 帮助 is exactly this.
    QTest::newRow("控制") << QStringLiteral("控制") << 0 << QStringList{QStringLiteral("报表打印")}
                          << QStringList{QStringLiteral("menuFile_Report")} << false;
    QTest::newRow("帮助") << QStringLiteral("帮助") << 1
                          << QStringList{QStringLiteral("关于"), QStringLiteral("帮助手册"),
                                         QStringLiteral("数据在线升级"), QStringLiteral("公司网站")}
                          << QStringList{QStringLiteral("menuHelp_About"), QStringLiteral("N6"),
                                         QStringLiteral("N2"), QStringLiteral("N5")}
                          << true;
}

void TestMainLayout::menus()
{
    QFETCH(QString, menu);
    QFETCH(int, menuIndex);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, names);
    QFETCH(bool, exact);

    auto *bar = child<QMenuBar>(m_main.get(), QStringLiteral("bsSkinMainMenuBar1"));
    QCOMPARE(m_main->menuBar(), bar);
    // The menu bar has exactly two titles, so menuIndex 0 is 控制 and 1 is 帮助.
    QCOMPARE(bar->actions().size(), 2);
    QAction *title = bar->actions().at(menuIndex);
    QCOMPARE(title->text(), menu);
    QVERIFY(title->menu());

    QStringList shownEntries;
    QStringList shownNames;
    // Separators are skipped and take no position in the lists. Every other entry must be visible
    // and enabled.
    for (QAction *entry : title->menu()->actions()) {
        if (entry->isSeparator())
            continue;
        QVERIFY(entry->isVisible());
        QVERIFY(entry->isEnabled());
        shownEntries << entry->text();
        shownNames << entry->objectName();
    }
    if (!exact) {
        // mid(0, n) keeps the first n shown entries. If fewer than n are shown, the shorter list
        // fails the comparison below.
        shownEntries = shownEntries.mid(0, entries.size());
        shownNames = shownNames.mid(0, names.size());
    }
    QCOMPARE(shownEntries, entries);
    QCOMPARE(shownNames, names);
}

// Shown, enabled, and nothing happens: no window, no message.
void TestMainLayout::onlineUpdateDoesNothing()
{
    // N2 is the 数据在线升级 entry, as listed in menus_data.
    auto *entry = child<QAction>(m_main.get(), QStringLiteral("N2"));
    const QWidgetList before = QApplication::topLevelWidgets();
    entry->trigger();
    // Processing events lets any queued reaction to the trigger run before the checks.
    QCoreApplication::processEvents();
    QVERIFY(!QApplication::activeModalWidget());
    for (QWidget *widget : QApplication::topLevelWidgets())
        QVERIFY2(!widget->isVisible() || widget == m_main.get(), widget->metaObject()->className());
    // An unchanged count of top-level widgets also rules out a window that was created but left
    // hidden.
    QCOMPARE(QApplication::topLevelWidgets().size(), before.size());
    QVERIFY(m_errors.isEmpty());
}

void TestMainLayout::criteria_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QPoint>("labelAt");
    QTest::addColumn<QRect>("editAt");
    // For edtSell, the edit spans y 24 to 44, so its middle is 34.0. The 经营范围 label must have its
    // middle within one pixel of that.
    QTest::newRow("edtSell") << "edtSell" << QStringLiteral("经营范围") << QPoint(40, 28)
                             << QRect(104, 24, 169, 20);
    QTest::newRow("edtCity") << "edtCity" << QStringLiteral("省        份") << QPoint(40, 59)
                             << QRect(104, 56, 97, 20);
    QTest::newRow("edtTradeCode") << "edtTradeCode" << QStringLiteral("行业代码") << QPoint(40, 92)
                                  << QRect(104, 88, 97, 20);
    QTest::newRow("edtAddr") << "edtAddr" << QStringLiteral("地        址") << QPoint(352, 27)
                             << QRect(416, 24, 169, 20);
    QTest::newRow("edtTrade") << "edtTrade" << QStringLiteral("行        业") << QPoint(352, 59)
                              << QRect(416, 56, 89, 20);
    QTest::newRow("edtComName") << "edtComName" << QStringLiteral("公司名称") << QPoint(352, 92)
                                << QRect(416, 88, 169, 20);
}

void TestMainLayout::criteria()
{
    QFETCH(QString, edit);
    QFETCH(QString, caption);
    QFETCH(QPoint, labelAt);
    QFETCH(QRect, editAt);

    auto *panel = child<QWidget>(m_main.get(), QStringLiteral("bsSkinPanel1"));
    auto *field = child<QLineEdit>(m_main.get(), edit);
    QCOMPARE(field->parentWidget(), panel);
    QCOMPARE(field->geometry(), editAt);
    QVERIFY(field->text().isEmpty());
    // 32767 is QLineEdit's default maximum length, so no limit has been set.
    QCOMPARE(field->maxLength(), 32767); // any text
    QVERIFY(!field->isReadOnly());

    QLabel *label = nullptr;
    // The label is found through its buddy, not by its name. If several labels name the same
    // buddy, the last one found is used.
    for (QLabel *candidate : panel->findChildren<QLabel *>()) {
        if (candidate->buddy() == field)
            label = candidate;
    }
    QVERIFY2(label, "no label for the edit");
    QCOMPARE(label->text(), caption);
    QCOMPARE(label->pos(), labelAt);
    // The caption stands in the middle of its edit, within a pixel.
    QVERIFY(label->alignment().testFlag(Qt::AlignVCenter));
    // QRectF::center gives exact half-pixel middles, where QRect::center would round them.
    const QPointF labelMiddle = QRectF(label->geometry()).center();
    const QPointF editMiddle = QRectF(field->geometry()).center();
    QVERIFY2(qAbs(labelMiddle.y() - editMiddle.y()) <= 1.0,
             qPrintable(QStringLiteral("label middle %1, edit middle %2")
                            .arg(labelMiddle.y())
                            .arg(editMiddle.y())));
    // ... and the whole caption shows.
    label->ensurePolished();
    // The label must be wide enough for the caption's full advance, and tall enough for its tight
    // bounding height.
    QVERIFY(label->fontMetrics().horizontalAdvance(caption) <= label->width());
    QVERIFY(label->fontMetrics().tightBoundingRect(caption).height() <= label->height());
}

void TestMainLayout::searchButton()
{
    auto *button = child<QPushButton>(m_main.get(), QStringLiteral("btnSearch"));
    // The button's right edge is 611 + 137 = 748, which leaves 44 pixels to the panel's 792-pixel
    // width. nothingOverlapsAtMinimumWidth expects the same gap.
    QCOMPARE(button->geometry(), QRect(611, 56, 137, 65));
    QCOMPARE(button->text(), QStringLiteral("搜索"));
    QCOMPARE(button->toolTip(), QStringLiteral("搜索"));
    QVERIFY(!button->icon().isNull());
    // With no auto-default and no focus, the button never takes Return and never appears in the
    // tab order checked by focusOrder.
    QVERIFY(!button->autoDefault());
    QCOMPARE(button->focusPolicy(), Qt::NoFocus);
    // Anchored to the panel's top right corner.
    m_main->resize(designSize + QSize(300, 100));
    // Widening the window by 300 moves the button 300 to the right, to x 911, with its y and size
    // unchanged. The wait covers the layout being applied after the resize.
    QTRY_COMPARE(button->geometry(), QRect(611 + 300, 56, 137, 65));
}

void TestMainLayout::gridColumns_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("width");
    // Array order gives the column index. For example, 省份 is column 0 at 80 pixels, and 电话 is
    // column 7 at 90 pixels.
    const std::pair<const char16_t *, int> columns[] = {
        {u"省份", 80}, {u"公司名称", 220}, {u"地址", 300}, {u"经营范围", 400}, {u"行业代码", 70},
        {u"邮编", 80}, {u"行业", 100},     {u"电话", 90},  {u"传真", 90}};
    int column = 0;
    for (const auto &[field, width] : columns) {
        const QString name = QString::fromUtf16(field);
        QTest::newRow(qPrintable(name)) << column++ << name << width;
    }
}

void TestMainLayout::gridColumns()
{
    QFETCH(int, column);
    QFETCH(QString, field);
    QFETCH(int, width);
    auto *grid = child<QTableView>(m_main.get(), QStringLiteral("DBGrid1"));
    // The grid has exactly nine columns, one for each entry in gridColumns_data.
    QCOMPARE(grid->model()->columnCount(), 9);
    QCOMPARE(grid->model()->headerData(column, Qt::Horizontal).toString(), field);
    QCOMPARE(grid->columnWidth(column), width);
    QCOMPARE(grid->horizontalHeader()->sectionResizeMode(column), QHeaderView::Interactive);

    // The grid as a whole: read-only, titles, row indicator, lines, whole-row selection.
    QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(grid->horizontalHeader()->isVisible());
    QVERIFY(grid->verticalHeader()->isVisible());
    QVERIFY(grid->showGrid());
    QCOMPARE(grid->selectionBehavior(), QAbstractItemView::SelectRows);
    // More rows can be selected for copying; the current row stays the record's.
    QCOMPARE(grid->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(grid->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(grid->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QCOMPARE(grid->model()->rowCount(), 0);
}

void TestMainLayout::statusPanels_data()
{
    QTest::addColumn<QString>("panel");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("width");
    // left is an index counted from the left among the status bar's visible labels, not a pixel
    // position.
    QTest::newRow("span1") << "span1" << 0 << 161;
    QTest::newRow("span2") << "span2" << 1 << 168;
    QTest::newRow("span3") << "span3" << 2 << 120;
}

void TestMainLayout::statusPanels()
{
    QFETCH(QString, panel);
    QFETCH(int, left);
    QFETCH(int, width);
    auto *bar = child<QWidget>(m_main.get(), QStringLiteral("sbarInfo"));
    auto *span = child<QLabel>(bar, panel);
    QCOMPARE(span->width(), width);
    QVERIFY(span->text().isEmpty());
    // In order from the left, the web address after them at the right.
    // The export's folder link is hidden until there is an export.
    QList<QLabel *> labels = bar->findChildren<QLabel *>(Qt::FindDirectChildrenOnly);
    // Labels hidden within the bar are dropped, so the hidden folder link cannot shift the
    // indices. The rest are then ordered by x.
    labels.removeIf([bar](const QLabel *label) { return !label->isVisibleTo(bar); });
    std::sort(labels.begin(), labels.end(),
              [](const QLabel *a, const QLabel *b) { return a->x() < b->x(); });
    QCOMPARE(labels.at(left), span);
    QCOMPARE(labels.last()->objectName(), QStringLiteral("lblWebsite"));
}

// The grid first, then the edits in the layout's order, round again to the
// grid; the button is never on the way.
void TestMainLayout::focusOrder()
{
    auto *grid = child<QWidget>(m_main.get(), QStringLiteral("DBGrid1"));
    // Before activation, the grid is already the window's own focus widget.
    QCOMPARE(m_main->focusWidget(), grid);
    // Active as far as the application is concerned, with or without a
    // window manager to hand out the focus.
    QApplication::setActiveWindow(m_main.get());
    QTRY_COMPARE(QApplication::activeWindow(), m_main.get());
    QCOMPARE(QApplication::focusWidget(), grid);

    // Seven Tab presses from the grid visit the six edits in this order and end back on the grid.
    const QStringList order = {QStringLiteral("edtComName"),   QStringLiteral("edtSell"),
                               QStringLiteral("edtTradeCode"), QStringLiteral("edtCity"),
                               QStringLiteral("edtTrade"),     QStringLiteral("edtAddr"),
                               QStringLiteral("DBGrid1")};
    QStringList visited;
    for (int i = 0; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(visited, order);

    QStringList back;
    for (int i = 0; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        back << QApplication::focusWidget()->objectName();
    }
    // Backtab from the grid must give edtAddr, edtTrade, edtCity, edtTradeCode, edtSell,
    // edtComName and then DBGrid1. This is the order list reversed without its last entry, with
    // the grid appended.
    QStringList reversed(order.rbegin() + 1, order.rend());
    reversed << QStringLiteral("DBGrid1");
    QCOMPARE(back, reversed);
}

// 22 pixels, and every caption whole inside it.
void TestMainLayout::menuBarHeight()
{
    auto *bar = child<QMenuBar>(m_main.get(), QStringLiteral("bsSkinMainMenuBar1"));
    QCOMPARE(bar->height(), 22);
    QCOMPARE(bar->geometry().top(), 0);
    for (QAction *title : bar->actions()) {
        const QRect item = bar->actionGeometry(title);
        // Each title's rectangle must lie wholly within the bar's 22 rows.
        QVERIFY2(item.top() >= 0 && item.bottom() < bar->height(), qPrintable(title->text()));
        const QRect text = bar->fontMetrics().boundingRect(title->text());
        QVERIFY2(text.height() <= item.height(), qPrintable(title->text()));
        // The caption's advance must be strictly less than the title's width.
        QVERIFY2(bar->fontMetrics().horizontalAdvance(title->text()) < item.width(),
                 qPrintable(title->text()));
    }
}

// The picture 10 pixels from the button's left edge, the caption to its right.
void TestMainLayout::buttonPicture()
{
    auto *button = child<QPushButton>(m_main.get(), QStringLiteral("btnSearch"));
    // This grab holds both the picture and the caption.
    const QImage withPicture = button->grab().toImage();

    // The picture's own transparent margin, at the size it is drawn.
    const QImage picture =
        button->icon().pixmap(button->iconSize(), button->devicePixelRatioF()).toImage();
    // The opaque column is found in device pixels and divided back to logical pixels. For example,
    // column 4 at a ratio of 2 gives a margin of 2.
    const int margin = int(firstOpaqueColumn(picture) / button->devicePixelRatioF());

    const QIcon icon = button->icon();
    // Only the icon changes between the two grabs, so every differing pixel comes from the
    // picture. The icon is restored straight after.
    button->setIcon(QIcon());
    const QImage withoutPicture = button->grab().toImage();
    button->setIcon(icon);
    QCOMPARE(withPicture.size(), withoutPicture.size());
    // Where the two first differ is where the picture's first opaque column stands.
    const int drawnAt =
        int(firstDifferingColumn(withPicture, withoutPicture) / button->devicePixelRatioF());
    // Subtracting the picture's own transparent margin gives where the picture's box starts, which
    // must be 10.
    QVERIFY2(drawnAt - margin == 10,
             qPrintable(QStringLiteral("picture box at %1 (first opaque column %2)")
                            .arg(drawnAt - margin)
                            .arg(drawnAt)));

    // The caption starts right of the picture.
    QImage captionOnly = withPicture;
    // With the caption removed, the first column that differs from the full grab is where the
    // caption starts.
    button->setText(QString());
    const QImage pictureOnly = button->grab().toImage();
    button->setText(QStringLiteral("搜索"));
    const int captionAt =
        int(firstDifferingColumn(captionOnly, pictureOnly) / button->devicePixelRatioF());
    // For example, an icon 32 pixels wide would require the caption to start at 42 or later.
    QVERIFY2(captionAt >= 10 + button->iconSize().width(), qPrintable(QString::number(captionAt)));
    // The caption's whole advance must end within the button.
    QVERIFY(captionAt + button->fontMetrics().horizontalAdvance(button->text()) <= button->width());
}

// At the smallest width the window allows, the button keeps clear of the edits.
void TestMainLayout::nothingOverlapsAtMinimumWidth()
{
    // The window is brought to its minimum hinted width while keeping the design height.
    m_main->resize(m_main->minimumSizeHint().width(), designSize.height());
    QCoreApplication::processEvents();
    auto *panel = child<QWidget>(m_main.get(), QStringLiteral("bsSkinPanel1"));
    auto *button = child<QWidget>(m_main.get(), QStringLiteral("btnSearch"));
    // QRect::right is x + width - 1, hence the -1. The gap must stay 44 pixels, as at the design
    // size: 792 - (611 + 137) = 44.
    QTRY_COMPARE(panel->width() - button->geometry().right() - 1, 44);
    for (QLineEdit *edit : panel->findChildren<QLineEdit *>()) {
        QVERIFY2(!edit->geometry().intersects(button->geometry()), qPrintable(edit->objectName()));
        // Each edit must end wholly left of the button's left edge, not merely miss its rectangle.
        QVERIFY2(edit->geometry().right() < button->x(), qPrintable(edit->objectName()));
    }
}

// QTEST_MAIN creates the application and runs each private slot, with init before it and cleanup
// after it.
QTEST_MAIN(TestMainLayout)
#include "tst_mainlayout.moc"
