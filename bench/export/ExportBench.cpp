// Exports the first ROWS rows of a store as the window does (a keyset row
// set walked in one pass into a file through QSaveFile) and prints one
// Markdown table row: rows, format, processor / wall seconds, wall seconds
// until the last row was written (the rest is finishing the file), file
// size, peak resident size, and the peak of the program's own memory
// (RssAnon) during the export.

#include "data/export/TableExport.h"
#include "data/search/Query.h"
#include "data/store/Connection.h"
#include "data/store/DatabaseLocation.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/QuorvaneError.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>

#include <sys/resource.h>

namespace {

// A line of /proc/self/status in KiB.
qint64 statusKiB(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Processor time of the process so far, user and system, in seconds.
double processorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 5) {
        QTextStream(stderr) << "usage: quorvane-bench-export STORE ROWS csv|xlsx OUTPUT\n";
        return 2;
    }
    try {
        Connection connection;
        connection.setConnectionString(
            DatabaseLocation::connectionString(args[1], DatabaseLocation::password));
        connection.open();
        Query rows(&connection);
        rows.setSelection(EnterpriseTable::name,
                          QStringLiteral("rowid <= %1").arg(args[2].toLongLong()));
        rows.open();
        const qint64 anonBefore = statusKiB("RssAnon:");
        qint64 anonPeak = anonBefore;
        const auto format =
            args[3] == QLatin1String("xlsx") ? TableExport::Format::Xlsx : TableExport::Format::Csv;
        const double processorBefore = processorSeconds();
        QElapsedTimer timer;
        timer.start();
        // Sampled as the rows go, every 64 K rows.
        qint64 sampled = 0;
        qint64 rowsDoneAt = 0;
        TableExport::exportTable(TableExport::fromQuery(rows), args[4], format,
                                 [&](qint64 done, qint64) {
                                     rowsDoneAt = timer.nsecsElapsed();
                                     if (done - sampled >= 65536 || done == 0) {
                                         sampled = done;
                                         anonPeak = std::max(anonPeak, statusKiB("RssAnon:"));
                                     }
                                     return true;
                                 });
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        const double processor = processorSeconds() - processorBefore;
        anonPeak = std::max(anonPeak, statusKiB("RssAnon:"));
        out << "| " << rows.recordCount() << " | " << args[3] << " | "
            << QString::number(processor, 'f', 2) << " / " << QString::number(seconds, 'f', 2)
            << " | " << QString::number(double(rowsDoneAt) / 1e9, 'f', 2) << " | "
            << QString::number(double(QFileInfo(args[4]).size()) / 1048576.0, 'f', 1) << " | "
            << QString::number(double(statusKiB("VmHWM:")) / 1024.0, 'f', 1) << " | "
            << QString::number(double(anonPeak - anonBefore) / 1024.0, 'f', 1) << " |\n";
    } catch (const QuorvaneError &error) {
        QTextStream(stderr) << error.message() << '\n';
        return 1;
    }
    return 0;
}
