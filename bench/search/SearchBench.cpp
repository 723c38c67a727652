// How fast the search is on a large store, against the sqlite3 shell
// running the same statements and against a bare scan of the text in
// memory, and how much memory a result of nearly every row takes.
// Run by hand through bench/run-search.sh; see bench/README.md.

#include "ProcessStatus.h"
#include "data/jet/Connection.h"
#include "data/search/Query.h"
#include "data/search/Search.h"
#include "data/search/SearchIndex.h"
#include "data/search/SearchSession.h"
#include "data/store/DatabaseLocation.h"
#include "data/store/JetFunctions.h"
#include "data/store/Parallel.h"
#include "data/store/QuorvaneError.h"
#include "data/store/Sqlite.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <sqlite3.h>

#include <ctime>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

QTextStream out(stdout);

// A named search: the name labels its row in the report and is what the --search text is matched
// against.
struct Bench
{
    QString name;
    SearchCriteria criteria;
};

// The searches measured: each criterion alone, all six, one that finds
// nearly every row and one that finds none.
std::vector<Bench> benches()
{
    // Fills exactly one QString member of SearchCriteria, chosen by member pointer, and leaves the
    // rest default; only(&SearchCriteria::province, "广") gives criteria with just the province
    // set.
    const auto only = [](auto member, const char *value) {
        SearchCriteria c;
        c.*member = QString::fromUtf8(value);
        return c;
    };
    SearchCriteria all;
    all.tradeCode = QStringLiteral("C39");
    all.businessScope = QStringLiteral("software");
    all.companyName = QStringLiteral("电子");
    all.trade = QStringLiteral("制造");
    all.province = QStringLiteral("广");
    all.address = QStringLiteral("路");
    // The order is relied on: nearAll takes the second-to-last entry, so the near-all search must
    // stay just before the one that finds none.
    return {
        {QStringLiteral("company 电子"), only(&SearchCriteria::companyName, "电子")},
        {QStringLiteral("province 广"), only(&SearchCriteria::province, "广")},
        {QStringLiteral("industry code C39"), only(&SearchCriteria::tradeCode, "C39")},
        {QStringLiteral("scope software"), only(&SearchCriteria::businessScope, "software")},
        {QStringLiteral("industry 制造"), only(&SearchCriteria::trade, "制造")},
        {QStringLiteral("address 路"), only(&SearchCriteria::address, "路")},
        {QStringLiteral("all six"), all},
        {QStringLiteral("near-all: company 公司"), only(&SearchCriteria::companyName, "公司")},
        {QStringLiteral("none: company 无此企业"), only(&SearchCriteria::companyName, "无此企业")},
    };
}

// With the nine benches above this is index 7, "near-all: company 公司"; adding a bench after it
// changes what the memory section measures.
const Bench &nearAll(const std::vector<Bench> &all)
{
    return all[all.size() - 2];
}

double milliseconds(qint64 nanoseconds)
{
    // For example, 2,500,000 ns gives 2.5 ms.
    return double(nanoseconds) / 1e6;
}

// The machine is shared, so wall times swing with the load of others; the
// processor time spent is the steadier figure and the one compared.
struct Sample
{
    double wallMs = 0;
    double cpuMs = 0;
};

// The whole process: a search may run on helper threads.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    // Seconds and nanoseconds both become milliseconds; tv_sec 1 and tv_nsec 500000000 give 1500.
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Times run().
template<typename F> Sample timed(F &&run)
{
    // The processor clock is read just before the wall timer starts and again just after it is
    // read, so the CPU figure brackets the wall figure.
    QElapsedTimer timer;
    const double cpu = threadCpuMs();
    timer.start();
    run();
    return {milliseconds(timer.nsecsElapsed()), threadCpuMs() - cpu};
}

// Sorts a copy; an even count averages the middle two, so {4, 1, 3, 2} sorts to 1 2 3 4 and gives
// 2.5. Callers always pass at least one value, since main raises the repeat count to at least 1.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QString connectionString(const QString &path)
{
    // Every connection in this benchmark opens the store with this same string and password.
    return DatabaseLocation::connectionString(path, DatabaseLocation::password);
}

// A store open with the search index built (waited for), or without one:
// then every statement runs on SQLite.
struct OpenStore
{
    // Members are built in declaration order, so connection must stay above session, which is
    // constructed from it.
    Connection connection;
    SearchSession session{connection};
};

void openStore(OpenStore &store, const QString &path, bool withIndex)
{
    store.session.setSearchIndexEnabled(withIndex);
    store.connection.setConnectionString(connectionString(path));
    store.connection.open();
    // waitUntilBuilt blocks until the build ends; any state but Ready aborts the run, so no timing
    // is taken against a failed or unfinished index.
    if (withIndex && store.session.searchIndex()->waitUntilBuilt() != SearchIndex::State::Ready)
        throw QuorvaneError(QStringLiteral("the search index could not be built"));
}

// The UTF-8 size of the six searched columns, as SQLite stores their text.
qint64 searchedColumnsBytes(const QString &path)
{
    // The read-only handle is local and closed on return, before the caller takes its first memory
    // snapshot.
    const SqliteDatabase db = SqliteDatabase::openReadOnly(path);
    SqliteStatement sum(db.handle(),
                        "SELECT sum(length(CAST(行业代码 AS BLOB))) + sum(length(CAST(经营范围 AS "
                        "BLOB))) + sum(length(CAST(公司名称 AS BLOB))) + sum(length(CAST(行业 AS "
                        "BLOB))) + sum(length(CAST(省份 AS BLOB))) + sum(length(CAST(地址 AS "
                        "BLOB))) FROM 外商");
    // CAST to BLOB makes length() count bytes, not characters: '电子' is 2 characters but 6 bytes in
    // UTF-8.
    sum.step();
    return sum.int64(0);
}

// What the program does for a search: both statements, then the text of
// every column of the rows the grid shows first.
Sample searchAndShow(OpenStore &store, const SearchCriteria &criteria, qint64 *total)
{
    QElapsedTimer timer;
    const double cpu = threadCpuMs();
    timer.start();
    Query rows(&store.connection);
    // The count is optional; when absent, value_or(-1) below reports -1, which then shows as a
    // mismatch against the other contenders.
    const std::optional<qint64> count = runSearch(store.session, rows, criteria);
    // At most the first 50 rows are read: 1200 matches give 50, 7 matches give 7.
    const int shown = std::min(rows.recordCount(), 50);
    const int columns = int(rows.fieldNames().size());
    qsizetype characters = 0;
    for (int r = 0; r < shown; ++r) {
        for (int c = 0; c < columns; ++c)
            characters += rows.text(r, c).size();
    }
    // The sample is taken before the total is stored and before the emptiness check, so neither is
    // timed.
    const Sample sample{milliseconds(timer.nsecsElapsed()), threadCpuMs() - cpu};
    if (total)
        *total = count.value_or(-1);
    // Rows that report a count but read as no text at all would make the timing meaningless, so
    // the run stops.
    if (shown > 0 && characters == 0)
        throw QuorvaneError(QStringLiteral("the first rows read as empty"));
    return sample;
}

// One column of every row in one buffer, each value preceded by a NUL, so
// that "starts with x" is a search for NUL x and no match spans two rows.
struct ColumnText
{
    std::string bytes;
    // Each row adds one NUL, even when its value is empty, so row numbers stay aligned with rowid
    // order.
    std::vector<size_t> starts; // offset of each row's NUL

    // upper_bound finds the first row whose NUL lies after offset, and the row before it holds
    // offset; with starts {0, 4, 9}, offset 6 gives row 1, and offset 4 (the NUL itself) also
    // gives row 1.
    size_t rowAt(size_t offset) const
    {
        return size_t(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin()) - 1;
    }
    // The value runs from just past its NUL up to the next row's NUL or the buffer's end; with
    // starts {0, 4, 9}, row 1 is bytes 5 to 8.
    std::string_view value(size_t row) const
    {
        const size_t begin = starts[row] + 1;
        const size_t end = row + 1 < starts.size() ? starts[row + 1] : bytes.size();
        return std::string_view(bytes).substr(begin, end - begin);
    }
};

// Only ASCII A–Z are lowered; UTF-8 bytes of other characters are all 0x80 or above and pass
// unchanged, so Chinese text is never altered.
std::string asciiLower(std::string text)
{
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    }
    return text;
}

ColumnText loadColumn(const QString &path, const QString &column, bool lowered)
{
    const SqliteDatabase db = SqliteDatabase::openReadOnly(path);
    SqliteStatement select(
        db.handle(), QStringLiteral("SELECT %1 FROM 外商 ORDER BY rowid").arg(column).toUtf8());
    ColumnText text;
    while (select.step()) {
        text.starts.push_back(text.bytes.size());
        text.bytes += '\0';
        const QByteArray value = select.rawText(0);
        text.bytes.append(value.constData(), size_t(value.size()));
    }
    // Lowering after loading leaves the NUL separators and the starts offsets untouched.
    if (lowered)
        text.bytes = asciiLower(std::move(text.bytes));
    return text;
}

// One criterion of the bare scan: the column's text, the bytes looked for,
// and whether they must start the value.
struct RawCriterion
{
    const ColumnText *column;
    std::string needle;
    bool prefix;

    // Needles are never empty here, since rawCriteria skips empty criteria.
    bool matches(size_t row) const
    {
        const std::string_view v = column->value(row);
        if (prefix)
            return v.starts_with(needle);
        return memmem(v.data(), v.size(), needle.data(), needle.size()) != nullptr;
    }
};

// The physical limit: memmem over the first criterion's column in memory,
// the others only checked on the rows it found, as SQLite checks them.
qint64 rawCount(const std::vector<RawCriterion> &criteria)
{
    // Needs at least one criterion; every bench sets at least one.
    const RawCriterion &first = criteria.front();
    const std::string &bytes = first.column->bytes;
    // A prefix needle gets a leading NUL, so "广" matches only right after a row's NUL; a hit's
    // offset is then that NUL, which rowAt maps to its own row.
    const std::string needle = first.prefix ? '\0' + first.needle : first.needle;
    qint64 count = 0;
    size_t pos = 0;
    while (pos < bytes.size()) {
        const void *hit =
            memmem(bytes.data() + pos, bytes.size() - pos, needle.data(), needle.size());
        if (!hit)
            break;
        const size_t offset = size_t(static_cast<const char *>(hit) - bytes.data());
        // The first criterion matched at this hit; the others are checked on its row, and the loop
        // stops at the first that fails.
        bool all = true;
        if (criteria.size() > 1) {
            const size_t row = first.column->rowAt(offset);
            for (size_t i = 1; i < criteria.size() && all; ++i)
                all = criteria[i].matches(row);
        }
        // Adds 1 when every criterion held, else 0.
        count += all;
        // On to the next row.
        const void *end = memchr(bytes.data() + offset + 1, '\0', bytes.size() - offset - 1);
        pos = end ? size_t(static_cast<const char *>(end) - bytes.data()) : bytes.size();
    }
    return count;
}

struct Columns
{
    // Columns already loaded, by name, reused by every bench in one measureSearches call, so each
    // column is read from SQLite only once.
    std::map<QString, ColumnText> texts;
};

std::vector<RawCriterion> rawCriteria(const SearchCriteria &raw, Columns &columns,
                                      const QString &path)
{
    // Works on the normalized copy of the criteria.
    const SearchCriteria c = raw.normalized();
    std::vector<RawCriterion> result;
    // Empty values add nothing; the first criterion added is the one rawCount scans, so with all
    // six set the scan runs over 行业代码 looking for a NUL followed by "C39".
    const auto add = [&](const QString &value, const QString &column, bool prefix, bool lowered) {
        if (value.isEmpty())
            return;
        auto it = columns.texts.find(column);
        if (it == columns.texts.end())
            it = columns.texts.emplace(column, loadColumn(path, column, lowered)).first;
        std::string needle = value.toStdString();
        result.push_back({&it->second, lowered ? asciiLower(needle) : needle, prefix});
    };
    // The order of the statement's conditions.
    add(c.tradeCode, QStringLiteral("行业代码"), true, false);
    // Business scope is the only column lowered, and its needle is lowered to match, making that
    // comparison ASCII case-insensitive.
    add(c.businessScope, QStringLiteral("经营范围"), false, true);
    add(c.companyName, QStringLiteral("公司名称"), false, false);
    add(c.trade, QStringLiteral("行业"), false, false);
    add(c.province, QStringLiteral("省份"), true, false);
    add(c.address, QStringLiteral("地址"), false, false);
    return result;
}

// Runs the contenders in turn, repeat times over, so that a change in the
// load of the machine falls on all of them alike; the medians of each.
std::vector<Sample> interleaved(int repeat, const std::vector<std::function<Sample()>> &runs)
{
    // With repeat 3 and two contenders, the order is A B A B A B.
    std::vector<std::vector<double>> walls(runs.size()), cpus(runs.size());
    for (int i = 0; i < repeat; ++i) {
        for (size_t r = 0; r < runs.size(); ++r) {
            const Sample sample = runs[r]();
            walls[r].push_back(sample.wallMs);
            cpus[r].push_back(sample.cpuMs);
        }
    }
    std::vector<Sample> medians;
    for (size_t r = 0; r < runs.size(); ++r)
        medians.push_back({median(walls[r]), median(cpus[r])});
    return medians;
}

QString fixed(double value, int decimals = 1)
{
    return QString::number(value, 'f', decimals);
}

QString ratio(double a, double b)
{
    // Two decimals, or "-" when the denominator is not positive: ratio(3, 2) gives "1.50".
    return b > 0 ? fixed(a / b, 2) : QStringLiteral("-");
}

// "cpu / wall"
QString both(const Sample &s, int decimals = 0)
{
    // With cpu 10.6 and wall 12.4 at 0 decimals this gives "11 / 12".
    return fixed(s.cpuMs, decimals) + QStringLiteral(" / ") + fixed(s.wallMs, decimals);
}

QString ratios(const Sample &a, const Sample &b)
{
    return ratio(a.cpuMs, b.cpuMs) + QStringLiteral(" / ") + ratio(a.wallMs, b.wallMs);
}

qint64 statusField(const std::map<QString, qint64> &status, const char *key)
{
    // A missing field reads as 0, so the growth computed from it is 0 or the whole value.
    const auto it = status.find(QLatin1String(key));
    return it == status.end() ? 0 : it->second;
}

void measureMemory(const QString &path, const Bench &bench)
{
    // Read before the first snapshot, on its own connection that is closed again, so it does not
    // weigh on the memory growth measured.
    const qint64 columnBytes = searchedColumnsBytes(path);
    const auto start = processStatus();
    Connection connection;
    SearchSession session(connection);
    QElapsedTimer opening;
    opening.start();
    connection.setConnectionString(connectionString(path));
    connection.open();
    const qint64 openMs = opening.elapsed();
    session.searchIndex()->waitUntilBuilt();
    // Both times come from the same timer, so builtMs includes the time spent in open().
    const qint64 builtMs = opening.elapsed();
    SearchIndex *index = session.searchIndex();
    if (index->state() != SearchIndex::State::Ready)
        throw QuorvaneError(QStringLiteral("the search index could not be built"));
    const auto built = processStatus();
    // Called between the build snapshot and the search, so the VmHWM read afterwards is meant to
    // cover the search.
    resetPeakMemory();
    // Kept open, as the grid keeps it, while the memory is read.
    Query rows(&connection);
    const Sample first = timed([&] {
        runSearch(session, rows, bench.criteria);
        for (int r = 0; r < std::min(rows.recordCount(), 50); ++r) {
            for (int c = 0; c < rows.fieldNames().size(); ++c)
                rows.text(r, c);
        }
    });
    const auto after = processStatus();
    // Figures are taken as KiB; 2048 gives "2.0".
    const auto mib = [](qint64 kib) { return fixed(double(kib) / 1024.0); };
    const auto grown = [&](const auto &from, const auto &to, const char *key) {
        return mib(statusField(to, key) - statusField(from, key));
    };
    // 1048576 bytes is one MiB.
    const double indexMib = double(index->memoryBytes()) / 1048576.0;
    const double columnMib = double(columnBytes) / 1048576.0;

    out << "## Index and memory\n\n"
        << "Connection::open returned in " << openMs << " ms; the index was ready " << builtMs
        << " ms after the open (build thread: " << index->buildMilliseconds() << " ms for "
        << index->rowCount() << " rows).\n\n"
        << "| measure | MiB |\n|---|---:|\n"
        << "| UTF-8 text of the six searched columns | " << fixed(columnMib) << " |\n"
        << "| index, counted by the index (" << ratio(indexMib, columnMib) << " of the text) | "
        << fixed(indexMib) << " |\n"
        << "| RssAnon growth from before the open to the built index | "
        << grown(start, built, "RssAnon") << " |\n"
        << "| near-all search (" << bench.name << ", " << rows.recordCount() << " rows, "
        << both(first) << " ms): RssAnon growth, the row set | " << grown(built, after, "RssAnon")
        << " |\n"
        << "| VmHWM after the search (peak resident, whole process, store pages included) | "
        << mib(statusField(after, "VmHWM")) << " |\n\n";
    out.flush();
}

// Our LIKE (and LCase/InStr) against SQLite's own, on one statement, in
// this process, on connections that differ only in registerJetFunctions.
void measureFunctions(const QString &path, int repeat)
{
    struct Case
    {
        QString name;
        QString ours;
        // Left empty, the same statement runs on both connections.
        QString builtin; // when SQLite's spelling differs
    };
    const QString head = QStringLiteral("SELECT count(*) FROM 外商 WHERE ");
    const std::vector<Case> cases = {
        {QStringLiteral("公司名称 LIKE '%电子%'"),
         head + QStringLiteral("公司名称 like '%电子%'"),
         {}},
        {QStringLiteral("公司名称 LIKE '%norvex%'"),
         head + QStringLiteral("公司名称 like '%norvex%'"),
         {}},
        {QStringLiteral("省份 LIKE '广%'"), head + QStringLiteral("省份 like '广%'"), {}},
        {QStringLiteral("InStr/LCase on 经营范围 (SQLite: instr/lower)"),
         head + QStringLiteral("InStr(1,LCase(经营范围),LCase('software'),0)<>0"),
         head + QStringLiteral("instr(lower(经营范围),lower('software'))<>0")},
        {QStringLiteral("no function: 公司名称 IS NOT NULL (the scan alone)"),
         head + QStringLiteral("公司名称 IS NOT NULL"),
         {}},
    };
    // Only registerJetFunctions differs; the 4 GiB mmap_size is set on both handles.
    const auto open = [&](bool jet) {
        SqliteDatabase db = SqliteDatabase::openReadOnly(path);
        if (jet)
            registerJetFunctions(db.handle());
        // Both sides alike: this compares the functions, not the reading.
        db.exec("PRAGMA mmap_size = 4294967296");
        return db;
    };
    const SqliteDatabase ours = open(true);
    const SqliteDatabase plain = open(false);
    // Each call prepares the statement anew, so preparation is part of every timed run; the count
    // is written through the pointer.
    const auto countOn = [](const SqliteDatabase &db, const QString &sql, qint64 *count) {
        return timed([&] {
            SqliteStatement statement(db.handle(), sql.toUtf8());
            statement.step();
            *count = statement.int64(0);
        });
    };

    out << "## Our registered functions against SQLite's own\n\n"
        << "count(*) with the same condition on two connections to the store that differ only "
           "in registerJetFunctions; median of "
        << repeat << " runs, cpu / wall ms.\n\n"
        << "| condition | rows ours | rows SQLite | ours | SQLite | ours/SQLite |\n"
        << "|---|---:|---:|---:|---:|---:|\n";
    for (const Case &c : cases) {
        const QString builtin = c.builtin.isEmpty() ? c.ours : c.builtin;
        qint64 oursCount = 0, plainCount = 0;
        countOn(ours, c.ours, &oursCount); // maps the file
        // Untimed as well, so both connections start the timed runs warmed alike.
        countOn(plain, builtin, &plainCount);
        const std::vector<Sample> times =
            interleaved(repeat, {[&] { return countOn(ours, c.ours, &oursCount); },
                                 [&] { return countOn(plain, builtin, &plainCount); }});
        const Sample &oursTime = times[0];
        const Sample &plainTime = times[1];
        out << "| " << c.name << " | " << oursCount << " | " << plainCount << " | "
            << both(oursTime) << " | " << both(plainTime) << " | " << ratios(oursTime, plainTime)
            << " |\n";
    }
    out << "\n";
    out.flush();
}

void measureSearches(const QString &path, const std::vector<Bench> &all, int repeat,
                     const QString &filter)
{
    OpenStore indexed;
    openStore(indexed, path, true);
    OpenStore plain;
    openStore(plain, path, false);
    // As in the program, the connections stay open across searches, so
    // the store's pages are mapped once.
    searchAndShow(indexed, nearAll(all).criteria, nullptr);
    searchAndShow(plain, nearAll(all).criteria, nullptr);
    Columns columns;
    // Sets the thread count for one run and puts it back to 0, so the SQLite and raw runs that
    // follow see 0.
    const auto withThreads = [](int threads, auto run) {
        Parallel::setThreadCount(threads);
        const Sample sample = run();
        Parallel::setThreadCount(0);
        return sample;
    };

    out << "## Searches\n\n"
        << "Median of " << repeat
        << " interleaved runs; times in ms as cpu (whole process) / wall, ratios likewise.\n\n"
        << "- ours 1, ours 2: runSearch (row and count statements) and the text of every column "
           "of rows 0..49, answered by the search index split over 1 or 2 threads\n"
        << "- SQLite: the same on a connection without the index, in this process\n"
        << "- raw: memmem over the searched column's text held in one buffer in memory (for "
           "all six: over the first column, the rest checked on its hits)\n\n"
        << "| search | rows | ours 1 | ours 2 | SQLite | raw | ours 1/SQLite | ours 2/SQLite | "
           "ours 1/raw | ours 2/raw |\n"
        << "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    out.flush();
    for (const Bench &bench : all) {
        // An empty filter, the default, is contained in every name, so then every bench runs.
        if (!bench.name.contains(filter))
            continue;
        // Built before the timing, so loading columns from SQLite never counts towards the raw
        // time.
        const std::vector<RawCriterion> raw = rawCriteria(bench.criteria, columns, path);
        // Each run writes its total, so the figures compared are those of the last round.
        qint64 total1 = 0, total2 = 0, sqliteTotal = 0, rawTotal = 0;
        const std::vector<Sample> times =
            interleaved(repeat, {[&] {
                                     return withThreads(1, [&] {
                                         return searchAndShow(indexed, bench.criteria, &total1);
                                     });
                                 },
                                 [&] {
                                     return withThreads(2, [&] {
                                         return searchAndShow(indexed, bench.criteria, &total2);
                                     });
                                 },
                                 [&] { return searchAndShow(plain, bench.criteria, &sqliteTotal); },
                                 [&] { return timed([&] { rawTotal = rawCount(raw); }); }});
        const Sample &one = times[0];
        const Sample &two = times[1];
        const Sample &sqlite = times[2];
        const Sample &bare = times[3];

        // All must agree, or the comparison means nothing.
        QString rows = QString::number(total1);
        // Every total is compared with the one-thread search; any difference is printed beside the
        // row count instead of stopping the run.
        if (total2 != total1 || sqliteTotal != total1 || rawTotal != total1)
            rows += QStringLiteral(" (MISMATCH: 2 threads %1, SQLite %2, raw %3)")
                        .arg(total2)
                        .arg(sqliteTotal)
                        .arg(rawTotal);
        out << "| " << bench.name << " | " << rows << " | " << both(one, 1) << " | " << both(two, 1)
            << " | " << both(sqlite) << " | " << both(bare, 1) << " | " << ratios(one, sqlite)
            << " | " << ratios(two, sqlite) << " | " << ratios(one, bare) << " | "
            << ratios(two, bare) << " |\n";
        out.flush();
    }
    out << "\n";
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Measures the enterprise search."));
    parser.addHelpOption();
    const QCommandLineOption repeatOption(QStringLiteral("repeat"),
                                          QStringLiteral("Runs per figure; the median is shown."),
                                          QStringLiteral("N"), QStringLiteral("5"));
    const QCommandLineOption partOption(
        QStringLiteral("only"), QStringLiteral("Run one part: memory, searches or functions."),
        QStringLiteral("PART"));
    parser.addOption(repeatOption);
    const QCommandLineOption searchOption(
        QStringLiteral("search"),
        QStringLiteral("Measure only the searches whose name contains TEXT (for profiling)."),
        QStringLiteral("TEXT"));
    parser.addOption(partOption);
    parser.addOption(searchOption);
    parser.addPositionalArgument(QStringLiteral("DATABASE"),
                                 QStringLiteral("The store to search."));
    parser.process(app);
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(2);
    const QString path = QFileInfo(parser.positionalArguments().front()).absoluteFilePath();
    // A non-number or zero gives toInt 0, raised to 1; "--repeat 0" still runs once.
    const int repeat = std::max(1, parser.value(repeatOption).toInt());
    const QString only = parser.value(partOption);
    // No --only runs every part; an unknown part name runs none and still exits 0.
    const auto wanted = [&](const char *part) {
        return only.isEmpty() || only == QLatin1String(part);
    };
    const std::vector<Bench> all = benches();

    // Only QuorvaneError is caught; it is reported and the process exits with 1.
    try {
        // First, while nothing else has touched memory in this process.
        if (wanted("memory"))
            measureMemory(path, nearAll(all));
        if (wanted("searches"))
            measureSearches(path, all, repeat, parser.value(searchOption));
        if (wanted("functions"))
            measureFunctions(path, repeat);
    } catch (const QuorvaneError &error) {
        QTextStream(stderr) << "quorvane-bench-search: " << error.message() << '\n';
        return 1;
    }
    return 0;
}
