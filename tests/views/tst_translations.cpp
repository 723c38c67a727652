// Qt's own texts in Chinese: the error box, the edits' context menu and the
// stock dialogs the report and the export use.

#include "views/ErrorHandler.h"
#include "views/PreviewFrm.h"
#include "views/Translations.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <memory>

namespace {

// Counts a text as translated when it holds at least one Han character, so text mixing Chinese and
// Latin passes. The pattern is compiled once and shared by every call.
bool hasHan(const QString &text)
{
    static const QRegularExpression han(QStringLiteral("\\p{Han}"));
    return text.contains(han);
}

// The visible texts of a menu's entries, mnemonics and shortcuts left out.
QStringList entryTexts(const QMenu &menu)
{
    QStringList texts;
    // Separators carry no text and are skipped. "&" is removed, so "&Undo" compares as "Undo". The
    // part after a tab, the shortcut, is dropped.
    for (const QAction *action : menu.actions()) {
        if (!action->isSeparator())
            texts << action->text().remove(u'&').section(u'\t', 0, 0);
    }
    return texts;
}

} // namespace

class TestTranslations final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void errorBox();
    void editMenus();
    void previewToolBar();
    void fileDialog();
};

void TestTranslations::initTestCase()
{
    // Every later test needs the translations installed on qApp. A failure in initTestCase makes
    // QtTest skip the remaining tests.
    QVERIFY2(installQtTranslations(*qApp), "Qt's Chinese translations are not installed");
}

// The application's error box, as the error dispatch point shows it.
void TestTranslations::errorBox()
{
    QString button;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // ErrorHandler::show blocks in the box's own modal loop. This zero-delay timer fires inside
    // that loop, records the box and clicks OK to end it. If the active modal widget is not a
    // QMessageBox, the lambda leaves the strings empty and the comparisons below fail.
    QTimer::singleShot(0, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        title = box->windowTitle();
        icon = box->icon();
        QCOMPARE(box->buttons().size(), 1);
        button = box->button(QMessageBox::Ok)->text();
        box->button(QMessageBox::Ok)->click();
    });
    ErrorHandler::show(QStringLiteral("无法打开数据库"));
    // Mnemonic markers are removed before comparing, since a translation may carry one.
    QCOMPARE(button.remove(u'&'), QStringLiteral("确定"));
    QCOMPARE(title, QStringLiteral("Vantorel"));
    QCOMPARE(icon, QMessageBox::Critical);
}

// The criteria edits and the detail window's fields.
void TestTranslations::editMenus()
{
    QLineEdit edit(QStringLiteral("苏州"));
    // createStandardContextMenu gives the menu to the caller, so unique_ptr deletes both menus at
    // the end of the test.
    const std::unique_ptr<QMenu> editMenu(edit.createStandardContextMenu());
    QPlainTextEdit memo(QStringLiteral("电子产品"));
    // Being read-only, the memo's menu holds only the entries a read-only field offers, as in the
    // detail window.
    memo.setReadOnly(true);
    const std::unique_ptr<QMenu> memoMenu(memo.createStandardContextMenu());

    // Every entry of both menus must contain Han. The failure message lists all the entries joined
    // by '|'.
    for (const QMenu *menu : {editMenu.get(), memoMenu.get()}) {
        const QStringList texts = entryTexts(*menu);
        QVERIFY(!texts.isEmpty());
        for (const QString &text : texts)
            QVERIFY2(hasHan(text), qPrintable(texts.join(u'|')));
    }
    // The line edit's menu is also checked for the English stock texts, none of which may remain.
    const QStringList texts = entryTexts(*editMenu);
    for (const char *english : {"Undo", "Cut", "Copy", "Paste", "Select All"})
        QVERIFY2(!texts.contains(QLatin1String(english)), english);
}

// Every button of the print preview's tool bar says what it does in Chinese.
void TestTranslations::previewToolBar()
{
    const ReportLayout::Report report;
    TfrmPreview preview(report);
    const QList<QToolBar *> bars = preview.findChildren<QToolBar *>();
    QVERIFY(!bars.isEmpty());
    int checked = 0;
    for (const QToolBar *bar : bars) {
        for (const QAction *action : bar->actions()) {
            // Actions without a tool tip are skipped. Requiring at least 10 checked keeps a bar
            // with few or no tips from passing unnoticed.
            if (action->isSeparator() || action->toolTip().isEmpty())
                continue;
            QVERIFY2(hasHan(action->toolTip()), qPrintable(action->toolTip()));
            ++checked;
        }
    }
    QVERIFY(checked >= 10);
    QVERIFY2(hasHan(preview.windowTitle()), qPrintable(preview.windowTitle()));
}

void TestTranslations::fileDialog()
{
    QFileDialog dialog(nullptr, QString(), QDir::tempPath());
    // The non-native dialog is forced, so its buttons and labels are Qt widgets that Qt's catalog
    // translates and that findChild can reach.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Save mode matches how the export uses the dialog, so the accept button shows its save text.
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    auto *buttons = dialog.findChild<QDialogButtonBox *>();
    QVERIFY(buttons);
    for (const QAbstractButton *button : buttons->buttons())
        QVERIFY2(hasHan(button->text()), qPrintable(button->text()));
    // Labels with empty text are skipped; every other label must contain Han.
    for (const QLabel *label : dialog.findChildren<QLabel *>()) {
        if (!label->text().isEmpty())
            QVERIFY2(hasHan(label->text()), qPrintable(label->text()));
    }
}

QTEST_MAIN(TestTranslations)
#include "tst_translations.moc"
