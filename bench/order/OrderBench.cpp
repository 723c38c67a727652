// How long sorting and counting a result take on a large store: the column
// ranks computed once (on one thread and on two), written and read back as
// the cache keeps them, then sorting a near-all result by each column and
// counting it by province and industry, against SQLite ordering and
// grouping the same rows by the same columns (by bytes, not pinyin).
// Run by hand; see bench/README.md.

#include "MedianTime.h"
#include "OpenedStore.h"
#include "ProcessStatus.h"
#include "data/export/TableExport.h"
#include "data/jet/Connection.h"
#include "data/search/ColumnRanks.h"
#include "data/search/Query.h"
#include "data/search/RanksFile.h"
#include "data/search/ResultCounts.h"
#include "data/search/Search.h"
#include "data/search/SearchIndex.h"
#include "data/search/SearchSession.h"
#include "data/search/SortedRows.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/JetFunctions.h"
#include "data/store/Memory.h"
#include "data/store/Sqlite.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include <time.h>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

namespace {

QTextStream out(stdout);
constexpr int repeats = 5;

// The process's processor time, in ms.
double processorMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double sqliteMs(SqliteDatabase &db, const QString &sql)
{
    return medianMs(repeats, [&] {
        SqliteStatement statement(db.handle(), sql.toUtf8());
        while (statement.step()) {
        }
    });
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (argc < 2) {
        out << "usage: quorvane-bench-order STORE\n";
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    Connection connection;
    SearchSession session(connection);
    openSearchedStore(connection, session, path);

    // Nearly every row, as in the search benchmark: company 公司.
    SearchCriteria criteria;
    criteria.companyName = QStringLiteral("公司");
    Query rows(&connection);
    runSearch(session, rows, criteria);
    const std::span<const qint64> ids = rows.tableRowIds();
    const QString where = BuildSearchStatement(criteria)->where;
    out << "store: " << path << ", result: " << ids.size() << " rows (company 公司)\n\n";

    SqliteDatabase peer = SqliteDatabase::openReadOnly(path);
    registerJetFunctions(peer.handle());

    // The ranks' file goes to a folder of the benchmark's own, so that a
    // cache left by the program does not stand in for computing.
    QTemporaryDir folder;
    const StoreIdentity identity = connection.storeIdentity().value_or(StoreIdentity{});
    out << "| column | distinct values | sort keys, 1 thread (CPU / wall ms) | weights, 1 thread "
           "(CPU / wall ms) | memory it took (MiB) | weights, 2 threads (CPU / wall ms) | "
           "same ranks | file (MiB) | read from the cache (ms) | sort asc (ms) | "
           "sort desc (ms) | "
           "first sort from the cache (ms) | SQLite ORDER BY (ms) |\n"
           "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    const QStringList columns{
        EnterpriseTable::province,      EnterpriseTable::companyName, EnterpriseTable::address,
        EnterpriseTable::businessScope, EnterpriseTable::tradeCode,   EnterpriseTable::postcode,
        EnterpriseTable::trade,         EnterpriseTable::telephone,   EnterpriseTable::fax};
    std::map<QString, std::shared_ptr<const ColumnRanks>> kept;
    const std::shared_ptr<SqliteDatabase> db = connection.database();
    double totalBefore = 0;
    double totalAfter = 0;
    bool allSame = true;
    for (const QString &column : columns) {
        // Processor and wall time of one computation, the way given.
        const auto computeMs = [&](int threads, TextRanks::Method method) {
            QElapsedTimer timer;
            timer.start();
            const double processor = processorMs();
            kept[column] =
                ColumnRanks::compute(*db, EnterpriseTable::name, column, {}, threads, method);
            return std::pair{processorMs() - processor, double(timer.elapsed())};
        };
        const auto shown = [](std::pair<double, double> ms) {
            return QStringLiteral("%1 / %2").arg(ms.first, 0, 'f', 0).arg(ms.second, 0, 'f', 0);
        };
        kept.erase(column);
        giveBackMemory();
        const auto keys = computeMs(1, TextRanks::Method::SortKeys);
        const std::shared_ptr<const ColumnRanks> byKeys = kept[column];
        // What earlier columns left with the C library is given back first,
        // so that the peak is this column's own.
        kept.erase(column);
        giveBackMemory();
        const qint64 before = processStatusKiB(QStringLiteral("VmRSS"));
        resetPeakMemory();
        const auto oneThread = computeMs(1, TextRanks::Method::Weights);
        const qint64 peakMiB = (processStatusKiB(QStringLiteral("VmHWM")) - before) / 1024;
        const auto twoThreads = computeMs(2, TextRanks::Method::Weights);
        // The same ranks for every row, whichever way they were made.
        const bool same = byKeys && kept[column] &&
                          byKeys->blankRank() == kept[column]->blankRank() &&
                          byKeys->data().codes == kept[column]->data().codes &&
                          byKeys->data().valueRank == kept[column]->data().valueRank;
        allSame = allSame && same;
        totalBefore += keys.first;
        totalAfter += oneThread.first;
        const std::shared_ptr<const ColumnRanks> ranks = kept[column];
        const QString file = folder.filePath(column);
        RanksFile::write(file, identity, *ranks);
        const double readMs = medianMs(repeats, [&] { RanksFile::read(file, identity, column); });
        const auto sortMs = [&](Qt::SortOrder order) {
            return medianMs(repeats, [&] { rows.setOrder(sortedOrder(*ranks, ids, order)); });
        };
        const double ascending = sortMs(Qt::AscendingOrder);
        const double descending = sortMs(Qt::DescendingOrder);
        // A click on the title in a later session: the ranks read from the
        // cache, then the result put in their order.
        const double firstSort = medianMs(repeats, [&] {
            const auto read = RanksFile::read(file, identity, column);
            rows.setOrder(sortedOrder(*read, ids, Qt::AscendingOrder));
        });
        const double peerMs = sqliteMs(
            peer, QStringLiteral("SELECT rowid FROM 外商 WHERE %1 ORDER BY %2").arg(where, column));
        out << "| " << column << " | "
            << (ranks->values().isEmpty() ? QStringLiteral("> 100000")
                                          : QString::number(ranks->values().size() - 1))
            << " | " << shown(keys) << " | " << shown(oneThread) << " | " << peakMiB << " | "
            << shown(twoThreads) << " | " << (same ? "yes" : "NO") << " | "
            << QString::number(double(QFileInfo(file).size()) / (1 << 20), 'f', 1) << " | "
            << QString::number(readMs, 'f', 1) << " | " << QString::number(ascending, 'f', 1)
            << " | " << QString::number(descending, 'f', 1) << " | "
            << QString::number(firstSort, 'f', 1) << " | " << QString::number(peerMs, 'f', 0)
            << " |\n";
        rows.setOrder({});
    }

    const double millions = double(kept[columns.front()]->rowCount()) / 1e6;
    out << "\nall nine columns, processor time per million rows: sort keys "
        << QString::number(totalBefore / 1000 / millions, 'f', 1) << " s, weights "
        << QString::number(totalAfter / 1000 / millions, 'f', 1)
        << " s; every rank the same: " << (allSame ? "yes" : "NO") << "\n";

    // The result sorted by company name written out whole as CSV, as
    // quorvane-cli search --sort does: its rows fetched one by one in the
    // order shown (a window of one row), window by window in the table's
    // order, and SQLite's ORDER BY of the same rows (by bytes) through the
    // same writer.
    out << "\n| " << EnterpriseTable::companyName
        << ", near-all result as CSV | processor time (ms) | wall time (ms) | peak memory above "
           "the "
           "start (MiB) |\n|---|---|---|---|\n";
    rows.setOrder(sortedOrder(*kept[EnterpriseTable::companyName], ids, Qt::AscendingOrder));
    const auto written = [&](const QString &what, const TableExport::Source &source,
                             size_t windowBytes) {
        SortedRows::setWindowBytes(windowBytes);
        giveBackMemory();
        const qint64 before = processStatusKiB(QStringLiteral("VmRSS"));
        resetPeakMemory();
        QFile sink(QStringLiteral("/dev/null"));
        sink.open(QIODevice::WriteOnly);
        QElapsedTimer timer;
        timer.start();
        const double processor = processorMs();
        const qint64 count = TableExport::writeCsv(source, &sink, {});
        out << "| " << what << " (" << count << " rows) | "
            << QString::number(processorMs() - processor, 'f', 0) << " | " << timer.elapsed()
            << " | " << (processStatusKiB(QStringLiteral("VmHWM")) - before) / 1024 << " |\n";
        out.flush();
    };
    written(QStringLiteral("one by one in the order shown"), TableExport::fromQuery(rows), 1);
    written(QStringLiteral("window by window (SortedRows)"), TableExport::fromQuery(rows), 0);
    written(QStringLiteral("SQLite ORDER BY"),
            TableExport::fromStatement(connection,
                                       QStringLiteral("SELECT * FROM 外商 WHERE %1 ORDER BY %2")
                                           .arg(where, EnterpriseTable::companyName)),
            0);
    rows.setOrder({});

    out << "\n| counted by | counts (ms) | SQLite GROUP BY (ms) |\n|---|---|---|\n";
    for (const QString &column : ResultCounts::countedColumns()) {
        const std::shared_ptr<const ColumnRanks> &ranks = kept[column];
        const double ours = medianMs(repeats, [&] { ResultCounts::of(*ranks, ids); });
        const double peerMs =
            sqliteMs(peer, QStringLiteral("SELECT %1, count(*) FROM 外商 WHERE %2 GROUP BY %1")
                               .arg(column, where));
        out << "| " << column << " | " << QString::number(ours, 'f', 1) << " | "
            << QString::number(peerMs, 'f', 0) << " |\n";
    }
    return 0;
}
