// 控制 → 报表打印 on a real main window: what the walk leaves behind in the
// grid, the detail window and the status bar, and that the views come back
// after a failure or a cancel.

#include "app/Mainfrm.h"
#include "data/DataSource.h"
#include "data/Query.h"
#include "data/QuorvaneError.h"
#include "data/Sqlite.h"
#include "views/ErrorHandler.h"
#include "views/InfoFrm.h"
#include "views/QRepFrm.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPrintPreviewDialog>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include "ModalDriver.h"
#include "TestStores.h"

namespace {

QString makeStore(const QTemporaryDir &dir, int rows)
{
    const QString path = dir.filePath(QStringLiteral("zoradu.dll"));
    SqliteDatabase db = SqliteDatabase::openForWriting(path);
    createEnterpriseTable(db);
    db.exec("BEGIN");
    SqliteStatement insert(db.handle(),
                           "INSERT INTO 外商 VALUES (?1, '江苏省', ?2, '前进东路', '电子元器件', "
                           "'C3971', '215300', '电子元件制造', '0512-1', NULL)");
    for (int i = 1; i <= rows; ++i) {
        insert.bind(1, QStringLiteral("WS%1").arg(i));
        insert.bind(2, QStringLiteral("昆山第%1电子有限公司").arg(i));
        insert.step();
        insert.reset();
    }
    db.exec("COMMIT");
    return path;
}

} // namespace

class TestReportCommand final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The file dialog keeps its last folder in the user's settings.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void cleanup();

    void previewLeavesTheLastRow();
    void failureDuringWalkResumesViews();
    void failureInsidePreviewResumesViews();
    void cancellingLongLayoutResumesViews();

private:
    void openWindow(int rows);
    void runReport();
    int gridRow() const;
    QString shownCode() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TfrmMain> m_main;
    TfrmInfo *m_info = nullptr;
    QStringList m_errors;
};

// A main window with the detail window open on the fourth row of a search
// that found every company.
void TestReportCommand::openWindow(int rows)
{
    m_errors.clear();
    ErrorHandler::setPresenter([this](const QString &, const QString &text) { m_errors << text; });
    m_dir = std::make_unique<QTemporaryDir>();
    m_main = std::make_unique<TfrmMain>(makeStore(*m_dir, rows));
    m_info = new TfrmInfo(m_main->dataSource(), m_main.get());
    m_main->setInfoWindow(m_info);
    m_main->resize(1000, 600);
    m_main->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_main.get()));
    m_main->findChild<QLineEdit *>(QStringLiteral("edtAddr"))->setText(QStringLiteral("路"));
    QTest::mouseClick(m_main->findChild<QPushButton *>(QStringLiteral("btnSearch")),
                      Qt::LeftButton);
    m_main->query()->moveTo(3);
    m_info->show();
    QCOMPARE(shownCode(), QStringLiteral("WS4"));
}

void TestReportCommand::cleanup()
{
    m_main.reset();
    m_dir.reset();
    ErrorHandler::resetPresenter();
}

void TestReportCommand::runReport()
{
    m_main->findChild<QAction *>(QStringLiteral("menuFile_Report"))->trigger();
}

int TestReportCommand::gridRow() const
{
    return m_main->findChild<QTableView *>(QStringLiteral("DBGrid1"))->currentIndex().row();
}

// The company the detail window shows, by its number in the store.
QString TestReportCommand::shownCode() const
{
    for (auto *edit : m_info->findChildren<QLineEdit *>()) {
        if (edit->property("dataField").toString() == QStringLiteral("公司名称"))
            return edit->text().mid(3).chopped(6).prepend(QStringLiteral("WS"));
    }
    return {};
}

void TestReportCommand::previewLeavesTheLastRow()
{
    openWindow(25);
    bool previewed = false;
    bool suspended = false;
    ModalDriver driver([&] {
        auto *dialog = activeModal<QPrintPreviewDialog>();
        if (!dialog)
            return false;
        previewed = true;
        suspended = m_main->dataSource()->controlsDisabled();
        dialog->reject();
        return true;
    });
    runReport();
    QVERIFY(previewed);
    QVERIFY(suspended);
    QVERIFY(!m_main->dataSource()->controlsDisabled());
    QCOMPARE(m_main->query()->recNo(), 25);
    QCOMPARE(gridRow(), 24);
    QCOMPARE(shownCode(), QStringLiteral("WS25"));
    QCOMPARE(m_main->findChild<QLabel *>(QStringLiteral("span1"))->text(),
             QStringLiteral("当前记录：25"));
    QVERIFY(m_errors.isEmpty());
}

void TestReportCommand::failureDuringWalkResumesViews()
{
    openWindow(25);
    // A view that fails while the report walks the rows.
    Query *rows = m_main->query();
    QObject::connect(rows, &Query::afterScroll, m_main.get(), [rows] {
        if (rows->recNo() == 7)
            throw QuorvaneError(QStringLiteral("读取失败"));
    });
    bool previewed = false;
    ModalDriver driver([&] {
        if (auto *dialog = activeModal<QPrintPreviewDialog>()) {
            previewed = true;
            dialog->reject();
            return true;
        }
        return false;
    });
    runReport();
    QVERIFY(!previewed);
    QCOMPARE(m_errors, QStringList{QStringLiteral("读取失败.")});
    QVERIFY(!m_main->dataSource()->controlsDisabled());
    // The views show where the walk stopped.
    QCOMPARE(gridRow(), 6);
    QCOMPARE(shownCode(), QStringLiteral("WS7"));
}

void TestReportCommand::failureInsidePreviewResumesViews()
{
    openWindow(25);
    // The folder is chosen in the file dialog and gone when the file is
    // written: a failure no permission can avoid, root's included.
    const QString folder = m_dir->filePath(QStringLiteral("导出"));
    QVERIFY(QDir().mkdir(folder));
    const QString pdf = folder + QStringLiteral("/报表.pdf");

    enum { Preview, FileName, Error, Done } stage = Preview;
    ModalDriver driver([&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (stage == Preview) {
            auto *dialog = qobject_cast<QPrintPreviewDialog *>(modal);
            if (!dialog)
                return false;
            for (QAction *action : dialog->findChild<QToolBar *>()->actions()) {
                if (action->text() == QStringLiteral("导出PDF"))
                    QTimer::singleShot(0, action, &QAction::trigger);
            }
            stage = FileName;
        } else if (stage == FileName) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            if (!dialog)
                return false;
            dialog->selectFile(pdf);
            QDir().rmdir(folder);
            QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
            stage = Error;
        } else if (stage == Error && !m_errors.isEmpty()) {
            // The preview carries on after the error.
            if (auto *dialog = qobject_cast<QPrintPreviewDialog *>(modal)) {
                dialog->reject();
                stage = Done;
                return true;
            }
        }
        return false;
    });
    runReport();
    QCOMPARE(stage, Done);
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors.first().contains(QDir::toNativeSeparators(pdf)),
             qPrintable(m_errors.first()));
    QVERIFY(!QFileInfo::exists(pdf));
    QVERIFY(!m_main->dataSource()->controlsDisabled());
    QCOMPARE(gridRow(), 24);
    QCOMPARE(shownCode(), QStringLiteral("WS25"));
}

void TestReportCommand::cancellingLongLayoutResumesViews()
{
    const int rows = TfrmQRep::progressThreshold + 100;
    openWindow(rows);
    bool cancelled = false;
    bool previewed = false;
    ModalDriver driver([&] {
        if (auto *progress = activeModal<QProgressDialog>()) {
            progress->cancel();
            cancelled = true;
        } else if (auto *dialog = activeModal<QPrintPreviewDialog>()) {
            previewed = true;
            dialog->reject();
            return true;
        }
        return false;
    });
    runReport();
    QVERIFY(cancelled);
    QVERIFY(!previewed);
    QVERIFY(!m_main->dataSource()->controlsDisabled());
    // The views follow the row where the walk stopped.
    const int stoppedAt = m_main->query()->currentRow();
    QVERIFY(stoppedAt < rows - 1);
    QCOMPARE(gridRow(), stoppedAt);
    QCOMPARE(shownCode(), QStringLiteral("WS%1").arg(stoppedAt + 1));
    QVERIFY(m_errors.isEmpty());
}

QTEST_MAIN(TestReportCommand)
#include "tst_reportcommand.moc"
