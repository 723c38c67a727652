#include "views/InfoFrm.h"

#include "ui_InfoFrm.h"

#include "views/DbFieldLinks.h"
#include "views/WindowPlacement.h"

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
