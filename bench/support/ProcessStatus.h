#pragma once

#include <QString>

#include <map>

// What Linux says of this process's memory in /proc/self/status, in KiB:
// the fields by name (VmRSS, VmHWM, RssAnon, RssFile…), or one of them, -1
// when it is not there.
std::map<QString, qint64> processStatus();
qint64 processStatusKiB(const QString &field);

// Lets VmHWM, the peak, start again from the present size (Linux 4.0 and later).
void resetPeakMemory();
