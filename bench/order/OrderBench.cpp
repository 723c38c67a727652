// How long sorting and counting a result take on a large store: the column
// ranks computed once (on one thread and on two), written and read back as
// the cache keeps them, then sorting a near-all result by each column and
// counting it by province and industry, against SQLite ordering and
// grouping the same rows by the same columns (by bytes, not pinyin).
// Run by hand; see bench/README.md.

#include "MedianTime.h"
#include "ProcessStatus.h"
#include "data/jet/Connection.h"
#include "data/search/ColumnRanks.h"
#include "data/search/Query.h"
#include "data/search/RanksFile.h"
#include "data/search/ResultCounts.h"
#include "data/search/Search.h"
#include "data/search/SearchIndex.h"
#include "data/search/SearchSession.h"
#include "data/store/DatabaseLocation.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/JetFunctions.h"
#include "data/store/Memory.h"
#include "data/store/Sqlite.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

namespace {

QTextStream out(stdout);
constexpr int repeats = 5;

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
    connection.setConnectionString(
        DatabaseLocation::connectionString(path, DatabaseLocation::password));
    connection.open();
    connection.waitForIntegrityCheck();
    if (session.searchIndex())
        session.searchIndex()->waitUntilBuilt();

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
    out << "| column | distinct values | computed, 1 thread (ms) | memory it took (MiB) | "
           "computed, 2 threads (ms) | file (MiB) | read from the cache (ms) | sort asc (ms) | "
           "sort desc (ms) | "
           "first sort from the cache (ms) | SQLite ORDER BY (ms) |\n"
           "|---|---|---|---|---|---|---|---|---|---|---|\n";
    const QStringList columns{
        EnterpriseTable::province,      EnterpriseTable::companyName, EnterpriseTable::address,
        EnterpriseTable::businessScope, EnterpriseTable::tradeCode,   EnterpriseTable::postcode,
        EnterpriseTable::trade,         EnterpriseTable::telephone,   EnterpriseTable::fax};
    std::map<QString, std::shared_ptr<const ColumnRanks>> kept;
    const std::shared_ptr<SqliteDatabase> db = connection.database();
    for (const QString &column : columns) {
        const auto computeMs = [&](int threads) {
            QElapsedTimer timer;
            timer.start();
            kept[column] = ColumnRanks::compute(*db, EnterpriseTable::name, column, {}, threads);
            return timer.elapsed();
        };
        // What earlier columns left with the C library is given back first,
        // so that the peak is this column's own.
        kept.erase(column);
        giveBackMemory();
        const qint64 before = processStatusKiB(QStringLiteral("VmRSS"));
        resetPeakMemory();
        const qint64 oneThread = computeMs(1);
        const qint64 peakMiB = (processStatusKiB(QStringLiteral("VmHWM")) - before) / 1024;
        const qint64 twoThreads = computeMs(2);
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
            << " | " << oneThread << " | " << peakMiB << " | " << twoThreads << " | "
            << QString::number(double(QFileInfo(file).size()) / (1 << 20), 'f', 1) << " | "
            << QString::number(readMs, 'f', 1) << " | " << QString::number(ascending, 'f', 1)
            << " | " << QString::number(descending, 'f', 1) << " | "
            << QString::number(firstSort, 'f', 1) << " | " << QString::number(peerMs, 'f', 0)
            << " |\n";
        rows.setOrder({});
    }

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
