// The grid's filter row (控制 → 筛选行) and 繁简通搜, driven as a user would.

#include "OwnSettings.h"
#include "app/Mainfrm.h"
#include "data/search/Query.h"
#include "views/DbGrid.h"
#include "views/ErrorHandler.h"
#include "views/FilterRow.h"
#include "views/WindowPlacement.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "ModelChecks.h"
#include "TestStores.h"

namespace {

using namespace EnterpriseTable;

// The four rows are chosen for the cases below. WS1 and WS3 share the telephone ending -1234. WS1
// and WS4 are in 广东省, and their postcodes start with 51. WS2's name is written with 寧 and 綠. WS3
// writes 電子 where WS1 has 电子. WS4's name has Latin letters and an apostrophe.
const QList<CompanyRow> companies =
    companyRows({enterpriseCode, province, companyName, telephone, postcode},
                {
                    {"WS1", "广东省", "深圳华光电子有限公司", "0755-1234", "518000"},
                    {"WS2", "广西壮族自治区", "南寧綠源食品有限公司", "0771-5678", "530000"},
                    {"WS3", "江苏省", "苏州精密電子（中国）有限公司", "0512-1234", "215000"},
                    {"WS4", "广东省", "广州O'Neil贸易有限公司", "020-9999", "510000"},
                });

// These keys are used with rememberVisible and rememberedVisible for the filter row's state and
// for 繁简通搜's state.
const QString filterRowKey = QStringLiteral("filterRow");
const QString variantsKey = QStringLiteral("variants");

} // namespace

// Each test function gets a fresh window on a fresh store, built in init and destroyed in cleanup.
class TestFilterRow final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void hiddenByDefault();
    void typingNarrowsGridAndTotal_data();
    void typingNarrowsGridAndTotal();
    void filtersNarrowTheSearchedCriteria();
    void hidingDropsTheFilters();
    void editsFollowTheirColumns();
    void remembered();

private:
    QAction *action(const char *name) const;
    void type(const QString &column, const QString &text);
    QStringList shownCodes() const;
    QString total() const;

    // m_dir holds the store file that m_main is opened on. In cleanup the window is reset first
    // and the directory after it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TfrmMain> m_main;
    // This collects every text the ErrorHandler presenter receives during a test. cleanup fails
    // the test if any text arrived.
    QStringList m_errors;
};

void TestFilterRow::initTestCase()
{
    // The remembered states go to a settings file of this test's.
    useOwnSettings();
}

void TestFilterRow::init()
{
    // Both states are switched off before the window is built, so every test starts with the
    // filter row and 繁简通搜 off, even when an earlier test stopped halfway through after turning
    // them on.
    rememberVisible(filterRowKey, false);
    rememberVisible(variantsKey, false);
    m_errors.clear();
    // Errors are collected here instead of being presented, so a test can check that there were
    // none.
    ErrorHandler::setPresenter([this](const QString &, const QString &text) { m_errors << text; });
    m_dir = std::make_unique<QTemporaryDir>();
    // The store holds exactly the four rows of companies and lives in this test's own temporary
    // directory.
    m_main = std::make_unique<TfrmMain>(
        createCompanyStore(m_dir->filePath(QStringLiteral("zoradu.dll")), companies));
    checkGridModels(m_main.get());
    m_main->resize(1200, 700);
    m_main->show();
    // The window must be shown and exposed, because the tests check isVisible on edits inside it.
    QVERIFY(QTest::qWaitForWindowExposed(m_main.get()));
}

void TestFilterRow::cleanup()
{
    // The window goes before the directory that holds its store file.
    m_main.reset();
    m_dir.reset();
    ErrorHandler::resetPresenter();
    // This runs after the presenter is reset, so any error reported during the test fails it here.
    QVERIFY(m_errors.isEmpty());
}

QAction *TestFilterRow::action(const char *name) const
{
    // The action is looked up by object name among all of the window's descendants.
    return m_main->findChild<QAction *>(QLatin1String(name));
}

void TestFilterRow::type(const QString &column, const QString &text)
{
    // A failing QVERIFY here only returns from this helper. The failure is still recorded for the
    // running test.
    QLineEdit *edit = m_main->filterRow()->edit(column);
    QVERIFY(edit && edit->isVisible());
    // Clearing first means the text replaces any earlier filter rather than being appended to it.
    edit->clear();
    // Typed key by key where the test can type it.
    bool ascii = true;
    // For example, "-1234" and "szhg" are sent as key clicks one character at a time, while "电子"
    // is set in one go with setText.
    for (const QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii)
        QTest::keyClicks(edit, text);
    else
        edit->setText(text);
}

QStringList TestFilterRow::shownCodes() const
{
    QStringList codes;
    // The codes come from the query's records in record order, not from the grid. A closed query
    // yields an empty list.
    Query *rows = m_main->query();
    if (!rows->isOpen())
        return codes;
    const int column = rows->fieldIndex(enterpriseCode);
    for (int r = 0; r < rows->recordCount(); ++r)
        codes << rows->text(r, column);
    return codes;
}

QString TestFilterRow::total() const
{
    // Status panel span2 carries the total, in the form "总记录：n".
    return m_main->findChild<QLabel *>(QStringLiteral("span2"))->text();
}

// The window as first shown is as it was: no edit in the grid's title bar.
void TestFilterRow::hiddenByDefault()
{
    QVERIFY(action("menuFile_FilterRow")->isCheckable());
    QVERIFY(!action("menuFile_FilterRow")->isChecked());
    QVERIFY(action("menuFile_Variants")->isCheckable());
    QVERIFY(!action("menuFile_Variants")->isChecked());
    auto *grid = m_main->findChild<DbGrid *>(QStringLiteral("DBGrid1"));
    for (QLineEdit *edit : grid->findChildren<QLineEdit *>())
        QVERIFY2(!edit->isVisible(), qPrintable(edit->objectName()));
    // The edits sit inside the header, so showing the filter row makes the header taller. Hiding
    // it must restore exactly the plain height.
    const int plain = grid->horizontalHeader()->height();
    action("menuFile_FilterRow")->trigger();
    QTRY_VERIFY(grid->horizontalHeader()->height() > plain);
    action("menuFile_FilterRow")->trigger();
    QTRY_COMPARE(grid->horizontalHeader()->height(), plain);
}

void TestFilterRow::typingNarrowsGridAndTotal_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("variants");
    QTest::addColumn<QStringList>("codes");
    // Matching works on any part of the text. "-1234" is not at the start of "0755-1234" and
    // "0512-1234", yet both match. "51" matches 518000 and 510000 but not 215000.
    QTest::newRow("telephone part") << telephone << "-1234" << false << QStringList{"WS1", "WS3"};
    QTest::newRow("enterprise code, any case")
        << enterpriseCode << "ws4" << false << QStringList{"WS4"};
    QTest::newRow("postcode") << postcode << "51" << false << QStringList{"WS1", "WS4"};
    QTest::newRow("pinyin") << companyName << "szhg" << false << QStringList{"WS1"};
    QTest::newRow("Latin letters") << companyName << "o'neil" << false << QStringList{"WS4"};
    // With 繁简通搜 off, 电子 finds only WS1, because WS3 writes 電子. With it on, both are found.
    QTest::newRow("Simplified apart") << companyName << "电子" << false << QStringList{"WS1"};
    QTest::newRow("繁简通搜") << companyName << "电子" << true << QStringList{"WS1", "WS3"};
    QTest::newRow("繁简通搜, pinyin") << companyName << "nnly" << true << QStringList{"WS2"};
}

// Without a search, the filters alone narrow the whole table.
void TestFilterRow::typingNarrowsGridAndTotal()
{
    QFETCH(QString, column);
    QFETCH(QString, typed);
    QFETCH(bool, variants);
    QFETCH(QStringList, codes);
    // 繁简通搜 is switched on before the filter row is shown and before anything is typed.
    if (variants)
        action("menuFile_Variants")->trigger();
    action("menuFile_FilterRow")->trigger();
    type(column, typed);
    // Filtering is waited for, since it need not happen within the keystroke. The total label and
    // the grid's row count must then agree with the query's records.
    QTRY_COMPARE(shownCodes(), codes);
    QCOMPARE(total(), QStringLiteral("总记录：%1").arg(codes.size()));
    QCOMPARE(m_main->findChild<DbGrid *>(QStringLiteral("DBGrid1"))->model()->rowCount(),
             codes.size());
}

void TestFilterRow::filtersNarrowTheSearchedCriteria()
{
    // A search on province 广东 leaves WS1 and WS4. Filtering on telephone 1234 keeps only WS1,
    // because WS4's number is 020-9999.
    m_main->findChild<QLineEdit *>(QStringLiteral("edtCity"))->setText(QStringLiteral("广东"));
    QTest::mouseClick(m_main->findChild<QPushButton *>(QStringLiteral("btnSearch")),
                      Qt::LeftButton);
    QTRY_COMPARE(shownCodes(), (QStringList{"WS1", "WS4"}));
    action("menuFile_FilterRow")->trigger();
    type(telephone, QStringLiteral("1234"));
    QTRY_COMPARE(shownCodes(), QStringList{"WS1"});
    QCOMPARE(total(), QStringLiteral("总记录：1"));
    // Emptied, the filter narrows nothing: the search's rows come back.
    m_main->filterRow()->edit(telephone)->clear();
    QTRY_COMPARE(shownCodes(), (QStringList{"WS1", "WS4"}));
    QCOMPARE(total(), QStringLiteral("总记录：2"));
}

void TestFilterRow::hidingDropsTheFilters()
{
    // This edit is cleared so that the province is the only search criterion.
    m_main->findChild<QLineEdit *>(QStringLiteral("edtTradeCode"))->clear();
    // "广" matches 广东省 twice and 广西壮族自治区 once, so the search gives WS1, WS2 and WS4.
    m_main->findChild<QLineEdit *>(QStringLiteral("edtCity"))->setText(QStringLiteral("广"));
    QTest::mouseClick(m_main->findChild<QPushButton *>(QStringLiteral("btnSearch")),
                      Qt::LeftButton);
    QTRY_COMPARE(shownCodes().size(), 3);
    action("menuFile_FilterRow")->trigger();
    type(companyName, QStringLiteral("贸易"));
    QTRY_COMPARE(shownCodes(), QStringList{"WS4"});
    // Hiding the row drops the 贸易 filter. All three rows of the search come back, not the whole
    // table.
    action("menuFile_FilterRow")->trigger();
    QTRY_COMPARE(shownCodes(), (QStringList{"WS1", "WS2", "WS4"}));
    QCOMPARE(total(), QStringLiteral("总记录：3"));
}

// Each edit stands under its column's title, as wide, and follows it.
void TestFilterRow::editsFollowTheirColumns()
{
    action("menuFile_FilterRow")->trigger();
    auto *grid = m_main->findChild<DbGrid *>(QStringLiteral("DBGrid1"));
    QHeaderView *header = grid->horizontalHeader();
    const QStringList fields = grid->fields();
    for (int i = 0; i < fields.size(); ++i) {
        QLineEdit *edit = m_main->filterRow()->edit(fields[i]);
        QVERIFY(edit);
        QCOMPARE(edit->parentWidget(), header);
        // The edit is placed by the section's viewport position, so it must track the header's
        // scrolling as well as its column.
        QCOMPARE(edit->x(), header->sectionViewportPosition(i));
        QCOMPARE(edit->width(), header->sectionSize(i));
        QCOMPARE(edit->geometry().bottom(), header->height() - 1);
    }
    const int phone = int(fields.indexOf(telephone));
    // Resizing the telephone section to 150 must carry its edit to the same width.
    header->resizeSection(phone, 150);
    QLineEdit *edit = m_main->filterRow()->edit(telephone);
    QTRY_COMPARE(edit->width(), 150);
    QLineEdit *code = m_main->filterRow()->edit(enterpriseCode);
    QVERIFY(code->isVisible());
    // Above the grid, clear of it.
    QVERIFY(code->geometry().bottom() < grid->y());
    QCOMPARE(code->x(), grid->x());
}

void TestFilterRow::remembered()
{
    action("menuFile_FilterRow")->trigger();
    action("menuFile_Variants")->trigger();
    // After being toggled on, both states must already be stored, before any window is closed.
    QVERIFY(rememberedVisible(filterRowKey, false));
    QVERIFY(rememberedVisible(variantsKey, false));
    // A second window opened on the same store file must read both states back as checked, with
    // the filter row shown.
    TfrmMain again(m_dir->filePath(QStringLiteral("zoradu.dll")));
    QVERIFY(again.findChild<QAction *>(QStringLiteral("menuFile_FilterRow"))->isChecked());
    QVERIFY(again.findChild<QAction *>(QStringLiteral("menuFile_Variants"))->isChecked());
    QVERIFY(again.filterRow()->isVisible());
    // The stored states are put back to hidden so later tests start from the default.
    rememberVisible(filterRowKey, false);
    rememberVisible(variantsKey, false);
}

// QTEST_MAIN builds the QApplication and runs each private slot, with init before it and cleanup
// after it.
QTEST_MAIN(TestFilterRow)
#include "tst_filterrow.moc"
