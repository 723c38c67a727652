// The detail window as laid out: its nine labels and fields, where they
// stand, what they show, and the window around them, read from the real
// widgets so that a stray edit of the layout shows here.

#include "data/jet/Connection.h"
#include "data/search/DataSource.h"
#include "data/search/Query.h"
#include "data/store/DatabaseLocation.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/Sqlite.h"
#include "views/InfoFrm.h"
#include "views/Skin.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "TestStores.h"

#include <memory>

namespace {

// One company whose every column holds a text of its own, so that a field
// bound to the wrong column shows it.
QString makeStore(const QTemporaryDir &dir)
{
    CompanyRow company;
    for (const QString &column : EnterpriseTable::columns())
        company.insert(column, QStringLiteral("值：") + column);
    return createCompanyStore(dir.filePath(QStringLiteral("zoradu.dll")), {company});
}

} // namespace

class TestInfoLayout final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void fields_data();
    void fields();
    void window();

private:
    QTemporaryDir m_dir;
    QString m_store;
    std::unique_ptr<Connection> m_connection;
    std::unique_ptr<Query> m_query;
    std::unique_ptr<DataSource> m_source;
    std::unique_ptr<QWidget> m_mainWindow;
    TfrmInfo *m_info = nullptr;
};

void TestInfoLayout::initTestCase()
{
    applySkin(*qApp);
    m_store = makeStore(m_dir);
}

void TestInfoLayout::init()
{
    m_connection = std::make_unique<Connection>();
    m_connection->setConnectionString(
        DatabaseLocation::connectionString(m_store, DatabaseLocation::password));
    m_query = std::make_unique<Query>(m_connection.get());
    m_source = std::make_unique<DataSource>(m_query.get());
    m_mainWindow = std::make_unique<QWidget>();
    m_info = new TfrmInfo(m_source.get(), m_mainWindow.get());
}

void TestInfoLayout::cleanup()
{
    m_mainWindow.reset();
    m_source.reset();
    m_query.reset();
    m_connection.reset();
}

void TestInfoLayout::fields_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QPoint>("labelAt");
    QTest::addColumn<bool>("multiLine");
    QTest::addColumn<QRect>("fieldAt");
    QTest::addColumn<QString>("column");
    namespace T = EnterpriseTable;
    QTest::newRow("公司名称") << QStringLiteral("公司名称") << QPoint(16, 8) << false
                              << QRect(16, 24, 353, 20) << T::companyName;
    QTest::newRow("行业代码") << QStringLiteral("行业代码") << QPoint(392, 8) << false
                              << QRect(392, 24, 161, 20) << T::tradeCode;
    QTest::newRow("行业") << QStringLiteral("行业") << QPoint(16, 48) << false
                          << QRect(16, 64, 233, 20) << T::trade;
    QTest::newRow("省份") << QStringLiteral("省份") << QPoint(272, 48) << false
                          << QRect(272, 64, 97, 20) << T::province;
    QTest::newRow("邮编") << QStringLiteral("邮编") << QPoint(392, 48) << false
                          << QRect(392, 64, 161, 20) << T::postcode;
    QTest::newRow("地址") << QStringLiteral("地址") << QPoint(16, 96) << false
                          << QRect(16, 112, 353, 20) << T::address;
    QTest::newRow("电话") << QStringLiteral("电话") << QPoint(392, 96) << false
                          << QRect(392, 112, 161, 20) << T::telephone;
    QTest::newRow("经营范围") << QStringLiteral("经营范围") << QPoint(16, 144) << true
                              << QRect(16, 160, 353, 105) << T::businessScope;
    QTest::newRow("传真") << QStringLiteral("传真") << QPoint(392, 144) << false
                          << QRect(392, 160, 161, 20) << T::fax;
}

void TestInfoLayout::fields()
{
    QFETCH(QString, caption);
    QFETCH(QPoint, labelAt);
    QFETCH(bool, multiLine);
    QFETCH(QRect, fieldAt);
    QFETCH(QString, column);

    // Nine labels and nine fields, nothing else.
    const QList<QLabel *> labels = m_info->findChildren<QLabel *>();
    QCOMPARE(labels.size(), 9);
    QList<QWidget *> fields;
    for (QWidget *widget : m_info->findChildren<QWidget *>()) {
        if (widget->property("dataField").isValid())
            fields << widget;
    }
    QCOMPARE(fields.size(), 9);

    QLabel *label = nullptr;
    for (QLabel *candidate : labels) {
        if (candidate->text() == caption)
            label = candidate;
    }
    QVERIFY2(label, "no label with this caption");
    QCOMPARE(label->pos(), labelAt);

    QWidget *field = nullptr;
    for (QWidget *candidate : fields) {
        if (candidate->geometry() == fieldAt)
            field = candidate;
    }
    QVERIFY2(field, "no field at this place");
    QCOMPARE(field->property("dataField").toString(), column);
    // The label stands above its field.
    QCOMPARE(label->x(), field->x());
    QVERIFY(label->geometry().bottom() < field->y());

    auto *edit = qobject_cast<QLineEdit *>(field);
    auto *memo = qobject_cast<QPlainTextEdit *>(field);
    QCOMPARE(memo != nullptr, multiLine);
    QCOMPARE(edit != nullptr, !multiLine);
    const auto shown = [&] { return edit ? edit->text() : memo->toPlainText(); };
    QVERIFY(edit ? edit->isReadOnly() : memo->isReadOnly());
    if (memo)
        QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);

    // Bound to its column: empty while the row set is closed, the current
    // row's value once it is open.
    QVERIFY(shown().isEmpty());
    m_query->setSql(QStringLiteral("SELECT * FROM 外商"));
    m_query->open();
    QCOMPARE(shown(), QStringLiteral("值：") + column);
    m_query->close();
    QVERIFY(shown().isEmpty());
}

void TestInfoLayout::window()
{
    QCOMPARE(m_info->windowTitle(), QStringLiteral("详细信息"));
    QCOMPARE(m_info->size(), QSize(572, 295));
    QCOMPARE(m_info->minimumSize(), QSize(572, 295));
    QCOMPARE(m_info->maximumSize(), QSize(572, 295));
    QVERIFY(m_info->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(m_info->windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint));
    QVERIFY(m_info->windowFlags().testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(m_info->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!m_info->isVisible()); // made hidden

    // Not modal: shown, it leaves the main window usable.
    m_mainWindow->setGeometry(40, 30, 500, 400); // away from the desktop's middle
    m_mainWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_mainWindow.get()));
    m_info->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_info));
    QVERIFY(!m_info->isModal());
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(m_info->size(), QSize(572, 295));

    // Centred on the desktop, not on the main window: the place the window
    // asks for, give or take a window manager's frame.
    const QRect desktop = m_mainWindow->screen()->availableGeometry();
    const QPoint offCentre = m_info->frameGeometry().center() - desktop.center();
    QVERIFY2(
        offCentre.manhattanLength() <= 2,
        qPrintable(QStringLiteral("%1, %2 off the middle").arg(offCentre.x()).arg(offCentre.y())));

    // Where the user leaves it, it opens again.
    m_info->hide();
    m_info->move(m_info->pos() + QPoint(30, 20));
    const QPoint left = m_info->pos();
    m_info->show();
    QTRY_COMPARE(m_info->pos(), left);
}

QTEST_MAIN(TestInfoLayout)
#include "tst_infolayout.moc"
