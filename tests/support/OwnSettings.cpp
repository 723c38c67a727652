#include "OwnSettings.h"

#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

void useOwnSettings()
{
    // Static, so one folder serves both formats and lives until the program exits.
    static QTemporaryDir folder;
    QStandardPaths::setTestModeEnabled(true);
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, folder.path());
}
