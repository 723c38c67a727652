// 控制 → 导出… and the grid's copy on a real main window: the file dialog,
// the progress and its cancel, and what the export leaves behind.

#include "app/Mainfrm.h"
#include "data/search/DataSource.h"
#include "data/search/Query.h"
#include "data/store/Sqlite.h"
#include "views/DbGrid.h"
#include "views/ErrorHandler.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "ModalDriver.h"
#include "ReadBack.h"
#include "TestStores.h"

namespace {

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestExportCommand final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The file dialog keeps its last folder in the user's settings.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void cleanup();

    void commandNeedsAResult();
    void copiesSelectedRows();
    void exportsTheResult_data();
    void exportsTheResult();
    void cancelLeavesFiles_data();
    void cancelLeavesFiles();
    void missingFolderIsReported();

private:
    void openWindow(int rows, bool search = true);
    // Answers the file dialog with path (and yes to replacing it); then
    // runs whenever the event loop does until told it is done.
    void exportTo(const QString &path, const std::function<bool()> &then = {},
                  const std::function<void()> &beforeAccept = {});
    QString span(const char *name) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TfrmMain> m_main;
    QStringList m_errors;
    QString m_proposed;
};

void TestExportCommand::openWindow(int rows, bool search)
{
    m_errors.clear();
    ErrorHandler::setPresenter([this](const QString &, const QString &text) { m_errors << text; });
    m_dir = std::make_unique<QTemporaryDir>();
    m_main = std::make_unique<TfrmMain>(createNumberedStore(m_dir->path(), rows));
    m_main->resize(1000, 600);
    m_main->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_main.get()));
    if (!search)
        return;
    m_main->findChild<QLineEdit *>(QStringLiteral("edtAddr"))->setText(QStringLiteral(" 路 "));
    QTest::mouseClick(m_main->findChild<QPushButton *>(QStringLiteral("btnSearch")),
                      Qt::LeftButton);
    m_main->query()->moveTo(3);
}

void TestExportCommand::cleanup()
{
    m_main.reset();
    m_dir.reset();
    ErrorHandler::resetPresenter();
}

QString TestExportCommand::span(const char *name) const
{
    return m_main->findChild<QLabel *>(QString::fromLatin1(name))->text();
}

void TestExportCommand::exportTo(const QString &path, const std::function<bool()> &then,
                                 const std::function<void()> &beforeAccept)
{
    bool answered = false;
    ModalDriver driver([&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *dialog = qobject_cast<QFileDialog *>(modal); dialog && !answered) {
            m_proposed = QFileInfo(dialog->selectedFiles().value(0)).fileName();
            dialog->selectFile(path);
            if (beforeAccept)
                beforeAccept();
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            answered = true;
        } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            if (QAbstractButton *yes = box->button(QMessageBox::Yes))
                yes->click(); // replace the older file
        } else if (answered) {
            return !then || then();
        }
        return false;
    });
    m_main->findChild<QAction *>(QStringLiteral("menuFile_Export"))->trigger();
}

void TestExportCommand::commandNeedsAResult()
{
    openWindow(3, false);
    auto *command = m_main->findChild<QAction *>(QStringLiteral("menuFile_Export"));
    QCOMPARE(command->shortcut(), QKeySequence(QStringLiteral("Ctrl+E")));
    QString said;
    bool askedForFile = false;
    ModalDriver driver([&] {
        QWidget *modal = QApplication::activeModalWidget();
        askedForFile |= qobject_cast<QFileDialog *>(modal) != nullptr;
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box)
            return false;
        said = box->text();
        box->accept();
        return true;
    });
    command->trigger();
    QCOMPARE(said, QStringLiteral("没有可导出的结果，请先搜索。"));
    QVERIFY(!askedForFile);
    QVERIFY(m_errors.isEmpty());
}

void TestExportCommand::copiesSelectedRows()
{
    openWindow(5);
    auto *grid = m_main->findChild<DbGrid *>(QStringLiteral("DBGrid1"));
    // As a user picks them: a click on the fourth row, Ctrl+click on the second.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->visualRect(grid->model()->index(3, 1)).center());
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      grid->visualRect(grid->model()->index(1, 1)).center());
    QCOMPARE(grid->selectionModel()->selectedRows().size(), 2);
    QCOMPARE(m_main->query()->currentRow(), 1);
    QApplication::clipboard()->clear();
    QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
    // Top to bottom, the grid's columns; a tab or a quote in a value is
    // quoted as spreadsheets quote it.
    const QString row =
        QStringLiteral("江苏省\t\"昆山第%1\"\"电子\"\"有限公司\"\t前进东路\t\"电子\t"
                       "元器件\"\tC3971\t021300\t电子元件制造\t0512-1\t\n");
    QCOMPARE(QApplication::clipboard()->text(),
             QStringLiteral("省份\t公司名称\t地址\t经营范围\t行业代码\t邮编\t行业\t电话\t传真\n") +
                 row.arg(2) + row.arg(4));

    // The context menu on a cell copies that cell, whatever is selected.
    const QPoint cell = grid->visualRect(grid->model()->index(2, 1)).center();
    QStringList offered;
    ModalDriver menuDriver([&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return false;
        for (QAction *action : menu->actions()) {
            offered << action->text();
            if (action->text() == QStringLiteral("复制单元格"))
                menu->setActiveAction(action);
        }
        QTest::keyClick(menu, Qt::Key_Return);
        return true;
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, cell, grid->viewport()->mapToGlobal(cell));
    QApplication::sendEvent(grid->viewport(), &event);
    QCOMPARE(offered, (QStringList{"复制单元格", "复制行", "", "导出…"}));
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("昆山第3\"电子\"有限公司"));
    QVERIFY(m_errors.isEmpty());
}

void TestExportCommand::exportsTheResult_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("file");
    QTest::newRow("xlsx") << 12 << "结果.xlsx";
    QTest::newRow("csv") << 12 << "结果.csv";
    QTest::newRow("xlsx with progress") << 420 << "结果.xlsx";
}

void TestExportCommand::exportsTheResult()
{
    QFETCH(int, rows);
    QFETCH(QString, file);
    openWindow(rows);
    const QString path = m_dir->filePath(file);
    bool progressShown = false;
    bool suspended = false;
    exportTo(path, [&] {
        progressShown |= activeModal<QProgressDialog>() != nullptr;
        suspended |= m_main->dataSource()->controlsDisabled();
        return false;
    });
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
    QCOMPARE(m_proposed, QStringLiteral("外商企业_路_%1.xlsx")
                             .arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))));
    QCOMPARE(progressShown, rows > 300);
    if (progressShown)
        QVERIFY(suspended);
    QVERIFY(!m_main->dataSource()->controlsDisabled());

    const ReadBack back = readBack(path);
    QVERIFY2(back.error.isEmpty(), qPrintable(back.error));
    QCOMPARE(back.rows.size(), rows + 1);
    QCOMPARE(back.rows.first().size(), 10);
    QCOMPARE(back.rows[1][0], QStringLiteral("WS1"));
    QCOMPARE(back.rows[1][6], QStringLiteral("021300"));
    QCOMPARE(back.rows.last()[0], QStringLiteral("WS%1").arg(rows));

    // The row set and the status bar as they were.
    QCOMPARE(m_main->query()->recNo(), 4);
    QCOMPARE(span("span1"), QStringLiteral("当前记录：4"));
    QCOMPARE(span("span2"), QStringLiteral("总记录：%1").arg(rows));
    QCOMPARE(m_main->findChild<DbGrid *>(QStringLiteral("DBGrid1"))->currentIndex().row(), 3);
}

void TestExportCommand::cancelLeavesFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("existing");
    QTest::newRow("new xlsx") << "结果.xlsx" << false;
    QTest::newRow("over an xlsx") << "结果.xlsx" << true;
    QTest::newRow("over a csv") << "结果.csv" << true;
}

void TestExportCommand::cancelLeavesFiles()
{
    QFETCH(QString, file);
    QFETCH(bool, existing);
    openWindow(2000);
    const QString folder = m_dir->filePath(QStringLiteral("导出"));
    QVERIFY(QDir().mkdir(folder));
    const QString path = folder + u'/' + file;
    if (existing) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("older file");
    }
    bool cancelled = false;
    exportTo(path, [&] {
        auto *progress = activeModal<QProgressDialog>();
        if (!progress)
            return false;
        progress->cancel();
        cancelled = true;
        return true;
    });
    QVERIFY(cancelled);
    QVERIFY(m_errors.isEmpty());
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden),
             existing ? QStringList{file} : QStringList{});
    if (existing)
        QCOMPARE(contentOf(path), QByteArray("older file"));
    QCOMPARE(span("span1"), QStringLiteral("当前记录：4"));
}

void TestExportCommand::missingFolderIsReported()
{
    openWindow(5);
    const QString folder = m_dir->filePath(QStringLiteral("导出"));
    QVERIFY(QDir().mkdir(folder));
    // Chosen in the dialog, gone when the file is written.
    exportTo(folder + QStringLiteral("/结果.xlsx"), {}, [&] { QDir().rmdir(folder); });
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors.first().contains(QStringLiteral("不存在")), qPrintable(m_errors.first()));
    QVERIFY(!m_main->dataSource()->controlsDisabled());
    QCOMPARE(span("span1"), QStringLiteral("当前记录：4"));
}

QTEST_MAIN(TestExportCommand)
#include "tst_exportcommand.moc"
