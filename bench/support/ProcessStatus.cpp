/*
 * Reads the lines of Linux's per-process status file that carry a kB value into a map from field
 * name to number. It can also look up one field, or ask the kernel to restart the peak resident
 * size.
 */
#include "ProcessStatus.h"

#include <QFile>
#include <QRegularExpression>

std::map<QString, qint64> processStatus()
{
    std::map<QString, qint64> fields;
    QFile file(QStringLiteral("/proc/self/status"));
    // An unreadable file yields an empty map, so every lookup then gives -1.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return fields;
    // Lines with no kB unit, such as thread counts, do not match and are left out.
    static const QRegularExpression line(QStringLiteral(R"(^(\w+):\s+(\d+) kB$)"),
                                         QRegularExpression::MultilineOption);
    const QString text = QString::fromLatin1(file.readAll());
    for (auto it = line.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        fields[m.captured(1)] = m.captured(2).toLongLong();
    }
    return fields;
}

qint64 processStatusKiB(const QString &field)
{
    const std::map<QString, qint64> fields = processStatus();
    const auto at = fields.find(field);
    return at != fields.end() ? at->second : -1;
}

void resetPeakMemory()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}
