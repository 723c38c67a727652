// Starts the main window on a store as the program does and reports when
// it is usable (created, shown, its first events handled), when the search
// index is ready, the longest the event loop stalled meanwhile, and what a
// search on the interface thread costs before and after the index.
// Run by hand; see bench/README.md.

#include "app/Mainfrm.h"
#include "data/search/Query.h"
#include "data/search/Search.h"
#include "data/search/SearchIndex.h"
#include "views/InfoFrm.h"
#include "views/Skin.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTextStream>
#include <QTimer>

#include <algorithm>

int main(int argc, char *argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication application(argc, argv);
    QTextStream out(stdout);
    if (argc != 2) {
        QTextStream(stderr) << "usage: quorvane-bench-startup STORE\n";
        return 2;
    }
    QApplication::setApplicationName(QStringLiteral("Vantorel"));
    applySkin(application);

    TfrmMain frmMain(QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath());
    TfrmInfo frmInfo(frmMain.dataSource(), &frmMain);
    frmMain.setInfoWindow(&frmInfo);
    frmMain.showMaximized();
    QApplication::processEvents();
    const qint64 usableMs = sinceStart.elapsed();

    SearchIndex *index = frmMain.connection().searchIndex();
    if (!index) {
        out << "the connection did not open\n";
        return 1;
    }
    // A search while the index builds runs on SQLite.
    SearchCriteria criteria;
    criteria.companyName = QStringLiteral("电子");
    QElapsedTimer timer;
    timer.start();
    const bool earlyInMemory = searchAnsweredInMemory(frmMain.connection(), criteria);
    Query early(&frmMain.connection());
    const auto earlyTotal = runSearch(frmMain.connection(), early, criteria);
    const qint64 earlyMs = timer.elapsed();

    // The event loop's longest gap while the index builds: a 10 ms timer
    // that should fire on time.
    qint64 longestGapMs = 0;
    QElapsedTimer gap;
    gap.start();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longestGapMs = std::max(longestGapMs, gap.restart());
        if (index->state() != SearchIndex::State::Building)
            QApplication::quit();
    });
    tick.start(10);
    QApplication::exec();
    const qint64 readyMs = sinceStart.elapsed();

    timer.restart();
    Query late(&frmMain.connection());
    const auto lateTotal = runSearch(frmMain.connection(), late, criteria);
    const qint64 lateMs = timer.elapsed();

    out << "| measure | value |\n|---|---:|\n"
        << "| window usable (created, shown, first events handled) | " << usableMs << " ms |\n"
        << "| search (company 电子) before the index, on SQLite"
        << (earlyInMemory ? " (UNEXPECTEDLY IN MEMORY)" : "") << " | " << earlyMs << " ms, "
        << earlyTotal.value_or(-1) << " rows |\n"
        << "| index ready, from the start of the process | " << readyMs << " ms |\n"
        << "| index build (its own thread) | " << index->buildMilliseconds() << " ms, "
        << (index->state() == SearchIndex::State::Ready ? "ready" : "FAILED") << " |\n"
        << "| longest event-loop stall while it built (10 ms timer) | " << longestGapMs << " ms |\n"
        << "| the same search on the index | " << lateMs << " ms, " << lateTotal.value_or(-1)
        << " rows |\n";
    return 0;
}
