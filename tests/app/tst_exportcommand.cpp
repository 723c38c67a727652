// 控制 → 导出… and the grid's copy on a real main window: the file dialog,
// the progress and its cancel, and what the export leaves behind.

#include "OwnSettings.h"
#include "app/Mainfrm.h"
#include "data/search/DataSource.h"
#include "data/search/Query.h"
#include "data/store/Sqlite.h"
#include "views/DbGrid.h"
#include "views/ErrorHandler.h"
#include "views/InfoFrm.h"
#include "views/UrlOpener.h"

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
#include <QTemporaryDir>
#include <QTest>

#include "ModalDriver.h"
#include "ModelChecks.h"
#include "ReadBack.h"
#include "TestStores.h"

namespace {

// An empty array when the file cannot be opened, so a removed file never compares equal to the old
// content.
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
    void initTestCase() { useOwnSettings(); }
    void cleanup();

    void commandNeedsAResult();
    void copiesSelectedRows();
    void exportsTheResult_data();
    void exportsTheResult();
    void cancelLeavesFiles_data();
    void cancelLeavesFiles();
    void missingFolderIsReported();
    void menuShortcutsFromEveryEdit_data();
    void menuShortcutsFromEveryEdit();
    void detailWindowStepsAside();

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

// Each test builds its own window on a fresh store of numbered rows; with search it types " 路 "
// into the address field, searches, and moves to row index 3, which the status bar shows as 当前记录：4
// and later checks expect after an export.
void TestExportCommand::openWindow(int rows, bool search)
{
    m_errors.clear();
    // Installed before the window is built, so errors raised while it opens the store land in
    // m_errors too.
    ErrorHandler::setPresenter([this](const QString &, const QString &text) { m_errors << text; });
    m_dir = std::make_unique<QTemporaryDir>();
    m_main = std::make_unique<TfrmMain>(createNumberedStore(m_dir->path(), rows));
    checkGridModels(m_main.get());
    m_main->resize(1000, 600);
    m_main->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_main.get()));
    if (!search)
        return;
    // The spaces around 路 are typed on purpose: the proposed file name checked in exportsTheResult
    // carries just 路.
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
    // The callback is polled and a true return ends it: the first file dialog gets path, a message
    // box with a Yes button is confirmed, and once the dialog has been answered and neither is up,
    // then decides whether the export is over; with no then it is over at once.
    ModalDriver driver([&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *dialog = qobject_cast<QFileDialog *>(modal); dialog && !answered) {
            // The dialog's proposed name is recorded before selectFile replaces it.
            m_proposed = QFileInfo(dialog->selectedFiles().value(0)).fileName();
            dialog->selectFile(path);
            if (beforeAccept)
                beforeAccept();
            // Queued, so the dialog accepts from its own event loop after this callback has
            // returned rather than from inside it.
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            // Keeps a later file dialog from being answered again and switches the driver over to
            // then.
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

// Without a search there is nothing to export: the Ctrl+E action must say so in a message box and
// never open the file dialog.
void TestExportCommand::commandNeedsAResult()
{
    openWindow(3, false);
    auto *command = m_main->findChild<QAction *>(QStringLiteral("menuFile_Export"));
    QCOMPARE(command->shortcut(), QKeySequence(QStringLiteral("Ctrl+E")));
    QString said;
    bool askedForFile = false;
    ModalDriver driver([&] {
        QWidget *modal = QApplication::activeModalWidget();
        // |= keeps a file dialog seen on any poll, even if a later poll finds the message box.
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
    // The current row follows the last click, index 1, while both rows stay selected.
    QCOMPARE(m_main->query()->currentRow(), 1);
    // Cleared first, so text left from an earlier copy cannot pass the check.
    QApplication::clipboard()->clear();
    QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
    // Top to bottom, the grid's columns; a tab or a quote in a value is
    // quoted as spreadsheets quote it.
    const QString row =
        QStringLiteral("江苏省\t\"昆山第%1\"\"电子\"\"有限公司\"\t前进东路\t\"电子\t"
                       "元器件\"\tC3971\t021300\t电子元件制造\t0512-1\t\n");
    // Indexes 1 and 3 hold the rows numbered 2 and 4; each row ends in a tab and an empty 传真
    // field, and quotes inside the name are doubled.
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
    // Sent straight to the viewport; the menu it opens is driven above, which notes every action's
    // text and presses Return on 复制单元格.
    QContextMenuEvent event(QContextMenuEvent::Mouse, cell, grid->viewport()->mapToGlobal(cell));
    QApplication::sendEvent(grid->viewport(), &event);
    // The empty text is the menu's separator.
    QCOMPARE(offered, (QStringList{"复制单元格", "复制行", "", "导出…"}));
    // The single cell comes out as it is, unquoted, and from row index 2, which is not among the
    // selected rows.
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("昆山第3\"电子\"有限公司"));
    QVERIFY(m_errors.isEmpty());
}

void TestExportCommand::exportsTheResult_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("file");
    // Twelve rows finish without a progress dialog; 420 must show one, as the check rows > 300
    // requires.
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
    // Returns false on every poll, so it samples for the whole export whether a progress dialog
    // came up and whether the data source's controls were disabled meanwhile.
    exportTo(path, [&] {
        progressShown |= activeModal<QProgressDialog>() != nullptr;
        suspended |= m_main->dataSource()->controlsDisabled();
        return false;
    });
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
    // Built from the search text and today's date, e.g. 外商企业_路_ then yyyyMMdd, and ending in .xlsx
    // even in the row that then chooses a CSV.
    QCOMPARE(m_proposed, QStringLiteral("外商企业_路_%1.xlsx")
                             .arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))));
    QCOMPARE(progressShown, rows > 300);
    if (progressShown)
        QVERIFY(suspended);
    QVERIFY(!m_main->dataSource()->controlsDisabled());

    const ReadBack back = readBack(path);
    QVERIFY2(back.error.isEmpty(), qPrintable(back.error));
    // One header row above the data, ten columns, the first holding WS1 through WS followed by the
    // row count.
    QCOMPARE(back.rows.size(), rows + 1);
    QCOMPARE(back.rows.first().size(), 10);
    QCOMPARE(back.rows[1][0], QStringLiteral("WS1"));
    QCOMPARE(back.rows[1][6], QStringLiteral("021300"));
    QCOMPARE(back.rows.last()[0], QStringLiteral("WS%1").arg(rows));

    // The status bar says what went where, with the folder a click away.
    auto *exported = m_main->findChild<QLabel *>(QStringLiteral("lblExported"));
    auto *folderLink = m_main->findChild<QLabel *>(QStringLiteral("lblExportFolder"));
    QVERIFY(exported->isVisible());
    QVERIFY(folderLink->isVisible());
    // The message names the row count, the kind of file by its extension and the file name; the
    // tooltip holds the full native path.
    QCOMPARE(exported->text(),
             QStringLiteral("已导出 %1 行到 %2“%3”")
                 .arg(rows)
                 .arg(file.endsWith(QLatin1String("xlsx")) ? QStringLiteral("Excel 工作簿")
                                                           : QStringLiteral("CSV 文件"),
                      file));
    QCOMPARE(exported->toolTip(), QDir::toNativeSeparators(path));
    struct Opener final : UrlOpener
    {
        QList<QUrl> opened;
        bool open(const QUrl &url) override
        {
            opened << url;
            return true;
        }
    } opener;
    setUrlOpener(&opener);
    // Activating the folder link must open the export's folder, the temporary directory, through
    // the URL opener.
    Q_EMIT folderLink->linkActivated(QStringLiteral("#"));
    setUrlOpener(nullptr);
    QCOMPARE(opener.opened.value(0).toLocalFile(), m_dir->path());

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
    QTest::addColumn<bool>("finishing");
    QTest::addColumn<bool>("afterAnExport");
    // existing puts an older file at the path first; finishing waits for the stage that writes the
    // workbook before cancelling; afterAnExport runs a finished export before.
    QTest::newRow("new xlsx") << "结果.xlsx" << false << false << false;
    QTest::newRow("over an xlsx") << "结果.xlsx" << true << false << false;
    QTest::newRow("over a csv") << "结果.csv" << true << false << false;
    // Once the rows are in, while the workbook's file is made.
    QTest::newRow("new xlsx, finishing") << "结果.xlsx" << false << true << false;
    QTest::newRow("over an xlsx, finishing") << "结果.xlsx" << true << true << false;
    // The message of the export before goes too.
    QTest::newRow("after an export") << "结果.csv" << false << false << true;
}

void TestExportCommand::cancelLeavesFiles()
{
    QFETCH(QString, file);
    QFETCH(bool, existing);
    QFETCH(bool, finishing);
    QFETCH(bool, afterAnExport);
    // 2000 rows keep the export running long enough for its progress dialog to appear and be
    // cancelled.
    openWindow(2000);
    if (afterAnExport) {
        exportTo(m_dir->filePath(QStringLiteral("之前.csv")), [] { return false; });
        QVERIFY(!m_main->findChild<QLabel *>(QStringLiteral("lblExported"))->text().isEmpty());
    }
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
        // When finishing, waits until the label says the Excel file is being made, so the cancel
        // lands in that last stage.
        if (!progress ||
            (finishing && progress->labelText() != QStringLiteral("正在生成 Excel 文件……")))
            return false;
        progress->cancel();
        cancelled = true;
        return true;
    });
    QVERIFY(cancelled);
    QCOMPARE(m_main->findChild<QLabel *>(QStringLiteral("lblExported"))->text(), QString());
    QVERIFY(!m_main->findChild<QLabel *>(QStringLiteral("lblExportFolder"))->isVisible());
    QVERIFY(m_errors.isEmpty());
    // Hidden files are listed too, so a leftover temporary file would show; the folder must hold
    // only the older file, untouched, or nothing.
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
    // After an export that went well, whose message must not outlive it.
    exportTo(m_dir->filePath(QStringLiteral("之前.csv")), [] { return false; });
    QVERIFY(!m_main->findChild<QLabel *>(QStringLiteral("lblExported"))->text().isEmpty());
    exportTo(folder + QStringLiteral("/结果.xlsx"), {}, [&] { QDir().rmdir(folder); });
    QCOMPARE(m_main->findChild<QLabel *>(QStringLiteral("lblExported"))->text(), QString());
    QVERIFY(!m_main->findChild<QLabel *>(QStringLiteral("lblExportFolder"))->isVisible());
    // Exactly one error, naming the missing folder, with the controls and the current record back
    // as before.
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors.first().contains(QStringLiteral("不存在")), qPrintable(m_errors.first()));
    QVERIFY(!m_main->dataSource()->controlsDisabled());
    QCOMPARE(span("span1"), QStringLiteral("当前记录：4"));
}

void TestExportCommand::menuShortcutsFromEveryEdit_data()
{
    QTest::addColumn<QString>("widget");
    // The grid and each of the six search edits take the focus in turn.
    QTest::newRow("grid") << "DBGrid1";
    for (const char *edit :
         {"edtComName", "edtSell", "edtTradeCode", "edtCity", "edtTrade", "edtAddr"})
        QTest::newRow(edit) << edit;
}

// Ctrl+E (导出…) wherever the cursor is: an edit would take it for the end
// of its line, and the name typed next would land in the edit.
void TestExportCommand::menuShortcutsFromEveryEdit()
{
    QFETCH(QString, widget);
    openWindow(3, false);
    auto *focus = m_main->findChild<QWidget *>(widget);
    m_main->activateWindow();
    focus->setFocus();
    auto *edit = qobject_cast<QLineEdit *>(focus);
    if (edit) {
        edit->setText(QStringLiteral("电子"));
        // The cursor is put at 0 with text after it, so a key taken as a move to the line's end
        // would show in cursorPosition.
        edit->setCursorPosition(0);
    }
    QString said;
    ModalDriver driver([&] {
        auto *box = activeModal<QMessageBox>();
        if (!box)
            return false;
        said = box->text();
        box->accept();
        return true;
    });
    // With no search done, the shortcut must reach the export command and bring the no-result
    // message, whichever widget holds the focus.
    QTest::keyClick(focus, Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(said, QStringLiteral("没有可导出的结果，请先搜索。"));
    if (edit) {
        QCOMPARE(edit->text(), QStringLiteral("电子"));
        QCOMPARE(edit->cursorPosition(), 0);
    }
}

// The detail window stays on top of the main window, but never over a
// modal dialog: it steps aside while one is up and comes back after.
void TestExportCommand::detailWindowStepsAside()
{
    openWindow(5);
    auto *info = new TfrmInfo(m_main->dataSource(), m_main.get());
    m_main->setInfoWindow(info);
    info->show();
    QVERIFY(QTest::qWaitForWindowExposed(info));
    const QPoint where = info->pos();
    bool asideWhileAsked = false;
    ModalDriver driver([&] {
        auto *dialog = activeModal<QFileDialog>();
        if (!dialog)
            return false;
        // Read while the file dialog is modal; rejecting it ends the export, after which the
        // detail window must be back where it was.
        asideWhileAsked = !info->isVisible();
        dialog->reject();
        return true;
    });
    m_main->findChild<QAction *>(QStringLiteral("menuFile_Export"))->trigger();
    QVERIFY(asideWhileAsked);
    QVERIFY(info->isVisible());
    QCOMPARE(info->pos(), where);
    // With nothing modal up it closes like any window.
    QVERIFY(info->close());
    QVERIFY(!info->isVisible());
}

QTEST_MAIN(TestExportCommand)
#include "tst_exportcommand.moc"
