// 控制 → 报表打印 on a real main window: what the walk leaves behind in the
// grid, the detail window and the status bar, and that the views come back
// after a failure or a cancel.

#include "OwnSettings.h"
#include "app/Mainfrm.h"
#include "data/search/DataSource.h"
#include "data/search/Query.h"
#include "data/store/QuorvaneError.h"
#include "data/store/Sqlite.h"
#include "views/ErrorHandler.h"
#include "views/InfoFrm.h"
#include "views/PreviewFrm.h"
#include "views/QRepFrm.h"

#include <QAction>
#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include "ModalDriver.h"
#include "ModelChecks.h"
#include "TestStores.h"

class TestReportCommand final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The file dialog keeps its last folder in the user's settings.
    void initTestCase() { useOwnSettings(); }
    void cleanup();

    void previewLeavesTheLastRow();
    void failureDuringWalkResumesViews();
    void failureInsidePreviewResumesViews();
    void cancelInEachPhase_data();
    void cancelInEachPhase();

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
    m_main = std::make_unique<TfrmMain>(createNumberedStore(m_dir->path(), rows));
    checkGridModels(m_main.get());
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
            return edit->text().section(u'"', 0, 0).mid(3).prepend(QStringLiteral("WS"));
    }
    return {};
}

void TestReportCommand::previewLeavesTheLastRow()
{
    openWindow(25);
    bool previewed = false;
    bool suspended = false;
    ModalDriver driver([&] {
        auto *dialog = activeModal<TfrmPreview>();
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
    // A view that fails while the report walks the rows, as it reaches the
    // last row: the walk passes the rows in between unread.
    Query *rows = m_main->query();
    QObject::connect(rows, &Query::afterScroll, m_main.get(), [rows] {
        if (rows->recNo() == 25)
            throw QuorvaneError(QStringLiteral("读取失败"));
    });
    bool previewed = false;
    ModalDriver driver([&] {
        if (auto *dialog = activeModal<TfrmPreview>()) {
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
    QCOMPARE(gridRow(), 24);
    QCOMPARE(shownCode(), QStringLiteral("WS25"));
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
            auto *dialog = qobject_cast<TfrmPreview *>(modal);
            if (!dialog)
                return false;
            auto *action = dialog->findChild<QAction *>(QStringLiteral("actExportPdf"));
            if (action && action->text() == QStringLiteral("导出PDF"))
                QTimer::singleShot(0, action, &QAction::trigger);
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
            if (auto *dialog = qobject_cast<TfrmPreview *>(modal)) {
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

void TestReportCommand::cancelInEachPhase_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("existing");
    // Closing the preview while it paints the pages that come into sight.
    QTest::newRow("preview") << QStringLiteral("actLastPage") << false;
    QTest::newRow("printing to a file") << QStringLiteral("actPrint") << false;
    QTest::newRow("printing over an older file") << QStringLiteral("actPrint") << true;
    QTest::newRow("PDF export") << QStringLiteral("actExportPdf") << false;
    QTest::newRow("PDF export over an older file") << QStringLiteral("actExportPdf") << true;
}

// Giving up at any moment leaves the program running, the views back on
// the row where the walk ended, and nothing half done on disk.
void TestReportCommand::cancelInEachPhase()
{
    QFETCH(QString, action);
    QFETCH(bool, existing);
    const int rows = TfrmQRep::progressThreshold + 100;
    openWindow(rows);
    const QString folder = m_dir->filePath(QStringLiteral("报表"));
    QVERIFY(QDir().mkdir(folder));
    const QString output = folder + QStringLiteral("/报表.pdf");
    if (existing) {
        QFile old(output);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("older file");
    }
    const int pages = ReportLayout::pageCount(rows);
    int pageRangeEnd = 0;
    QString proposed;
    bool detailAside = true;
    bool fileAnswered = false;

    enum { Preview, Working, Closing, Done } stage = Preview;
    bool suspended = false;
    int progressSeen = 0;
    ModalDriver driver([&] {
        QWidget *modal = QApplication::activeModalWidget();
        auto *preview = qobject_cast<TfrmPreview *>(modal);
        // Nothing modal is ever under the detail window.
        detailAside &= !m_info->isVisible();
        if (stage == Preview && preview) {
            suspended = m_main->dataSource()->controlsDisabled();
            QTimer::singleShot(0, preview->findChild<QAction *>(action), &QAction::trigger);
            stage = Working;
        } else if (stage == Working && preview && action == QStringLiteral("actLastPage")) {
            // Closed from a timer while the last pages come into sight.
            preview->pageView()->viewport()->update();
            QTimer::singleShot(0, preview, &QDialog::reject);
            stage = Done;
            return true;
        } else if (auto *files = qobject_cast<QFileDialog *>(modal); files && !fileAnswered) {
            proposed = QFileInfo(files->selectedFiles().value(0)).fileName();
            files->selectFile(output);
            // Queued: the question about the older file comes up in its own loop.
            QMetaObject::invokeMethod(files, "accept", Qt::QueuedConnection);
            fileAnswered = true;
        } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            if (QAbstractButton *yes = box->button(QMessageBox::Yes))
                yes->click(); // replace the older file
        } else if (auto *printing = qobject_cast<QPrintDialog *>(modal)) {
            // To a file: no printer needs to be there.
            if (auto *fileName = printing->findChild<QLineEdit *>(QStringLiteral("filename")))
                fileName->setText(output);
            printing->printer()->setOutputFileName(output);
            if (auto *to = printing->findChild<QSpinBox *>(QStringLiteral("to")))
                pageRangeEnd = to->maximum();
            QMetaObject::invokeMethod(printing, "accept", Qt::DirectConnection);
        } else if (auto *progress = qobject_cast<QProgressDialog *>(modal)) {
            // Give up once a few pages went by.
            if (++progressSeen == 3) {
                progress->cancel();
                stage = Closing;
            }
        } else if (stage == Closing && preview) {
            // The preview carries on after giving up.
            preview->reject();
            stage = Done;
            return true;
        }
        return false;
    });
    runReport();
    QCOMPARE(stage, Done);
    QVERIFY(suspended);
    QVERIFY(m_errors.isEmpty());
    // Printed to a file or exported, nothing is left of the pages done,
    // and an older file is as it was.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden),
             existing ? QStringList{QStringLiteral("报表.pdf")} : QStringList{});
    if (existing) {
        QFile old(output);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("older file"));
    }
    if (action == QStringLiteral("actPrint"))
        QCOMPARE(pageRangeEnd, pages); // the dialog's own limit is 9999
    if (action == QStringLiteral("actExportPdf"))
        QCOMPARE(proposed, QStringLiteral("外商企业_路_%1.pdf")
                               .arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))));
    QVERIFY(detailAside);
    QVERIFY(m_info->isVisible());
    QVERIFY(!m_main->dataSource()->controlsDisabled());
    QCOMPARE(m_main->query()->recNo(), rows);
    QCOMPARE(gridRow(), rows - 1);
    QCOMPARE(shownCode(), QStringLiteral("WS%1").arg(rows));
    QCOMPARE(m_main->findChild<QLabel *>(QStringLiteral("span1"))->text(),
             QStringLiteral("当前记录：%1").arg(rows));
    QVERIFY(m_main->isVisible());
}

QTEST_MAIN(TestReportCommand)
#include "tst_reportcommand.moc"
