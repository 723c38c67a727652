#include "views/InfoFrm.h"

#include "ui_InfoFrm.h"

#include "views/DbFieldLinks.h"
#include "views/WindowPlacement.h"

#include <QEvent>
#include <QScreen>

TfrmInfo::TfrmInfo(DataSource *source, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint |
                          Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      ui(std::make_unique<Ui::TfrmInfo>())
{
    ui->setupUi(this);
    new DbFieldLinks(source, this);
}

TfrmInfo::~TfrmInfo() = default;

// The window stays on top of the main window, and so would cover a modal
// dialog or the report's preview, which block it anyway: while one is up
// it steps aside, and comes back where it was, without taking the focus,
// once nothing modal is left. With or without a window manager, nothing
// modal is ever hidden under it.
bool TfrmInfo::event(QEvent *event)
{
    if (event->type() == QEvent::WindowBlocked && isVisible()) {
        m_setAside = true;
        hide();
    } else if (event->type() == QEvent::WindowUnblocked && m_setAside) {
        m_setAside = false;
        const bool quiet = testAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_ShowWithoutActivating);
        show();
        setAttribute(Qt::WA_ShowWithoutActivating, quiet);
    }
    return QDialog::event(event);
}

// The first time it opens, centred on the desktop the main window is on;
// after that where the user left it.
void TfrmInfo::showEvent(QShowEvent *event)
{
    if (!m_placed) {
        m_placed = true;
        const QWidget *mainWindow = parentWidget();
        const QScreen *desktop = mainWindow ? mainWindow->screen() : screen();
        centreWindow(this, desktop->availableGeometry(), mainWindow);
    }
    QDialog::showEvent(event);
}
