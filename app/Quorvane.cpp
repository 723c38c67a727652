// Quorvane: looks up foreign-invested enterprises in the database that ships with it.

#include "app/Mainfrm.h"
#include "views/InfoFrm.h"
#include "views/Skin.h"
#include "views/Translations.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantorel"));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.example.kelvarn.quorvane"));
    installQtTranslations(application);
    applySkin(application);

    TfrmMain frmMain;
    // Declared after the main window, the detail window is destroyed first and leaves its parent's
    // children, so the parent never deletes it a second time.
    TfrmInfo frmInfo(frmMain.dataSource(), &frmMain);
    // Until this is set, a double-click on the grid or its row indicator shows nothing.
    frmMain.setInfoWindow(&frmInfo);
    frmMain.showMaximized();
    return QApplication::exec();
}
