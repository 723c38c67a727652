// Starts the main window on a store as the program does and reports when
// it is usable (created, shown, its first events handled), when the search
// index is ready, the longest the event loop stalled meanwhile, and what a
// search on the interface thread costs before and after the index.
// Run by hand; see bench/README.md.

#include "ProcessStatus.h"
#include "app/Mainfrm.h"
#include "data/search/Query.h"
#include "data/search/Search.h"
#include "data/search/SearchIndex.h"
#include "views/InfoFrm.h"
#include "views/Skin.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QTimer>

#include <algorithm>

namespace {

// The user's first search comes this long after the start, unless told
// otherwise (0: as soon as the window is usable, as on the first start of
// an installed program whose files were shipped beside the store).
constexpr qint64 defaultFirstSearchAtMs = 500;

} // namespace

int main(int argc, char *argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication application(argc, argv);
    QTextStream out(stdout);
    if (argc != 2 && argc != 3) {
        QTextStream(stderr) << "usage: quorvane-bench-startup STORE [FIRST_SEARCH_MS]\n";
        return 2;
    }
    const qint64 firstSearchAtMs =
        argc == 3 ? QByteArray(argv[2]).toLongLong() : defaultFirstSearchAtMs;
    QApplication::setApplicationName(QStringLiteral("Vantorel"));
    applySkin(application);

    TfrmMain frmMain(QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath());
    TfrmInfo frmInfo(frmMain.dataSource(), &frmMain);
    frmMain.setInfoWindow(&frmInfo);
    frmMain.showMaximized();
    QApplication::processEvents();
    const qint64 usableMs = sinceStart.elapsed();

    SearchIndex *index = frmMain.session().searchIndex();
    if (!index) {
        out << "the connection did not open\n";
        return 1;
    }
    // The user's first search, typed half a second after the start (or when
    // told): on the index when its file was there, on SQLite while it builds
    // otherwise.
    while (sinceStart.elapsed() < firstSearchAtMs)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    SearchCriteria criteria;
    criteria.companyName = QStringLiteral("电子");
    QElapsedTimer timer;
    timer.start();
    const bool earlyInMemory = searchAnsweredInMemory(frmMain.session(), criteria);
    Query early(&frmMain.connection());
    const auto earlyTotal = runSearch(frmMain.session(), early, criteria);
    const qint64 earlyMs = timer.elapsed();
    const qint64 earlyAt = sinceStart.elapsed() - earlyMs;

    // The event loop's longest gap while the index builds: a 10 ms timer
    // that should fire on time.
    qint64 longestGapMs = 0;
    qint64 readyMs = -1;
    QElapsedTimer gap;
    gap.start();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longestGapMs = std::max(longestGapMs, gap.restart());
        if (readyMs < 0 && index->state() != SearchIndex::State::Building)
            readyMs = sinceStart.elapsed();
        if (index->state() != SearchIndex::State::Building) {
            // Written to the cache and mapped, or known not to be.
            index->waitUntilSettled();
            QApplication::quit();
        }
    });
    tick.start(10);
    QApplication::exec();
    const qint64 settledMs = sinceStart.elapsed();

    timer.restart();
    Query late(&frmMain.connection());
    const auto lateTotal = runSearch(frmMain.session(), late, criteria);
    const qint64 lateMs = timer.elapsed();

    const QString source = index->sourceFile();
    out << "| measure | value |\n|---|---:|\n"
        << "| window usable (created, shown, first events handled) | " << usableMs << " ms |\n"
        << "| first search (company 电子) at " << earlyAt << " ms, "
        << (earlyInMemory ? (index->isMapped() ? "on the mapped index" : "on the index")
                          : "on SQLite")
        << " | " << earlyMs << " ms, " << earlyTotal.value_or(-1) << " rows |\n"
        << "| index ready, from the start of the process | " << readyMs << " ms |\n"
        << "| index " << (source.isEmpty() ? "built, held in memory" : "from " + source)
        << " (its own thread: build, or map and check) | " << index->buildMilliseconds() << " ms, "
        << (index->state() == SearchIndex::State::Ready ? "ready" : "FAILED") << " |\n"
        << "| index settled (written and mapped, if built) | " << settledMs << " ms |\n"
        << "| longest event-loop stall meanwhile (10 ms timer) | " << longestGapMs << " ms |\n"
        << "| the same search on the index | " << lateMs << " ms, " << lateTotal.value_or(-1)
        << " rows |\n"
        << "| private memory (RssAnon) / file pages (RssFile) at steady state | "
        << processStatusKiB(QStringLiteral("RssAnon")) / 1024 << " MiB / "
        << processStatusKiB(QStringLiteral("RssFile")) / 1024 << " MiB |\n";
    return 0;
}
