// How soon the program ends once its main window is closed during each kind
// of background work: the store's content being read, the search index
// being built, its file being written, the store's pages being checked,
// the index file being checked whole, a column's ranks being prepared.
// Each run is a process of its own (this program again, as the child):
// the main window on the store, its cache folder made ready for the work
// (by quorvane-cli index --ranks, then the files that work makes taken
// away), closed once the work is under way; the time is from the close to
// the end of the process as its parent sees it.
// Run by hand; see bench/README.md.

#include "app/Mainfrm.h"
#include "data/jet/Connection.h"
#include "data/search/ColumnRankCache.h"
#include "data/search/SearchIndex.h"
#include "data/search/SearchSession.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/StoreCache.h"
#include "views/InfoFrm.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

namespace {

// The work under way when the window is closed.
struct Work
{
    const char *name;
    // What of the cache quorvane-cli index --ranks made is taken away.
    bool dropIndex = false;
    bool dropStoreRecord = false;
    bool dropRanks = false;
};

const Work works[] = {
    {"content being read (closed once shown)"},
    {"index being built (closed 1 s after the start)", true, false, false},
    {"index file being written (closed once built)", true, false, false},
    {"store's pages being checked", false, true, false},
    {"index file being checked whole", false, false, false},
    {"ranks being prepared", false, false, true},
};

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The child: the window on the store, closed once the work is under way.
// Prints when it closed it, and whether the work was still at it.
int child(int work, const QString &store)
{
    std::atomic<bool> wholeCheck{false};
    std::atomic<bool> preparing{false};
    SearchIndex::setReadingHook([&](SearchIndex::Reading reading, const QString &) {
        if (reading == SearchIndex::Reading::WholeCheck)
            wholeCheck = true;
    });
    ColumnRankCache::setHooks(
        {}, [&](const QString &, const std::atomic<bool> &) { preparing = true; });
    QElapsedTimer sinceStart;
    sinceStart.start();
    QString state = QStringLiteral("-");
    {
        TfrmMain frmMain(store);
        TfrmInfo frmInfo(frmMain.dataSource(), &frmMain);
        frmMain.setInfoWindow(&frmInfo);
        frmMain.showMaximized();
        QApplication::processEvents();
        SearchIndex *index = frmMain.session().searchIndex();
        const StoreContent content = frmMain.connection().storeContent();
        QElapsedTimer since;
        const auto underWay = [&]() -> bool {
            switch (work) {
            case 0:
                state =
                    content.isKnown() ? QStringLiteral("read already") : QStringLiteral("reading");
                return true;
            case 1:
                state = index && index->state() == SearchIndex::State::Building
                            ? QStringLiteral("building")
                            : QStringLiteral("built already");
                return sinceStart.elapsed() >= 1000 ||
                       (index && index->state() != SearchIndex::State::Building);
            case 2:
                state = QStringLiteral("writing");
                return index && index->state() == SearchIndex::State::Ready &&
                       index->sourceFile().isEmpty();
            case 3:
                if (!content.isKnown())
                    return false;
                if (!since.isValid())
                    since.start();
                state = QStringLiteral("checking");
                return since.elapsed() >= 300;
            case 4:
                state = QStringLiteral("checking");
                return wholeCheck.load();
            default:
                if (!preparing)
                    return false;
                if (!since.isValid())
                    since.start();
                state = QStringLiteral("preparing");
                return since.elapsed() >= 300;
            }
        };
        while (!underWay() && sinceStart.elapsed() < 60000)
            QApplication::processEvents(QEventLoop::AllEvents, 2);
        QTextStream(stdout) << "closed " << nowNs() << ' ' << state << Qt::endl;
        frmMain.close();
    }
    return 0;
}

QStringList cacheFiles(const QString &store)
{
    QStringList files{StoreCache::cachedIndex(store), StoreCache::cachedCheckRecord(store)};
    for (const QString &column : EnterpriseTable::columns())
        files << StoreCache::cachedRanks(store, column);
    return files;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantorel"));
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() == 4 && arguments[1] == QLatin1String("--child"))
        return child(arguments[2].toInt(), arguments[3]);
    if (arguments.size() < 2) {
        QTextStream(stderr) << "usage: quorvane-bench-shutdown STORE [RUNS]\n";
        return 2;
    }
    const QString store = QFileInfo(arguments[1]).absoluteFilePath();
    const int runs = arguments.size() > 2 ? arguments[2].toInt() : 5;
    QTextStream out(stdout);

    // Every file the program would make, once, in a folder copied for each run.
    QTemporaryDir scratch;
    const QString made = scratch.filePath(QStringLiteral("made"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(made));
    QProcess cli;
    cli.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    cli.start(QCoreApplication::applicationDirPath() + QStringLiteral("/quorvane-cli"),
              {QStringLiteral("index"), store, QStringLiteral("--ranks")});
    if (!cli.waitForFinished(-1) || cli.exitCode() != 0) {
        out << "quorvane-cli index failed\n";
        return 1;
    }

    out << "| work under way when the window closes | runs | close to process end, median "
           "(min – max) | the work when closed |\n|---|---:|---:|---|\n";
    for (int w = 0; w < int(std::size(works)); ++w) {
        std::vector<double> ms;
        QStringList states;
        for (int r = 0; r < runs; ++r) {
            const QString cache = scratch.filePath(QStringLiteral("run"));
            QDir(cache).removeRecursively();
            QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), made, cache});
            qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
            const QStringList files = cacheFiles(store);
            if (works[w].dropIndex)
                QFile::remove(files[0]);
            if (works[w].dropStoreRecord)
                QFile::remove(files[1]);
            if (works[w].dropRanks) {
                for (const QString &ranks : files.mid(2))
                    QFile::remove(ranks);
            }
            QProcess process;
            process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process.start(QCoreApplication::applicationFilePath(),
                          {QStringLiteral("--child"), QString::number(w), store});
            qint64 closedNs = 0;
            while (closedNs == 0 && process.waitForReadyRead(-1)) {
                while (process.canReadLine()) {
                    const QStringList line =
                        QString::fromUtf8(process.readLine()).trimmed().split(u' ');
                    if (line.size() >= 3 && line[0] == QLatin1String("closed")) {
                        closedNs = line[1].toLongLong();
                        states << line.mid(2).join(u' ');
                    }
                }
            }
            process.waitForFinished(-1);
            const qint64 endNs = nowNs();
            if (closedNs > 0)
                ms.push_back(double(endNs - closedNs) / 1e6);
        }
        std::sort(ms.begin(), ms.end());
        states.removeDuplicates();
        out << "| " << works[w].name << " | " << ms.size() << " | ";
        if (ms.empty())
            out << "- |";
        else
            out << QString::number(ms[ms.size() / 2], 'f', 0) << " ms ("
                << QString::number(ms.front(), 'f', 0) << " – "
                << QString::number(ms.back(), 'f', 0) << ") |";
        out << ' ' << states.join(QStringLiteral(", ")) << " |" << Qt::endl;
    }
    return 0;
}
