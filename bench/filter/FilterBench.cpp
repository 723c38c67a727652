// How long a filter takes on a large store (a column other than the six
// the index holds, pinyin, variant forms): ours (the column in memory,
// FilterSearch) against SQLite running the same statement with the same
// registered functions, and against memmem over the column's bytes.
// Run by hand; see bench/README.md.

#include "MedianTime.h"
#include "OpenedStore.h"
#include "data/jet/Connection.h"
#include "data/search/FilterSearch.h"
#include "data/search/Query.h"
#include "data/search/Search.h"
#include "data/search/SearchIndex.h"
#include "data/search/SearchSession.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/JetFunctions.h"
#include "data/store/Sqlite.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

QTextStream out(stdout);
constexpr int repeats = 5;

// A column's raw bytes laid end to end, as memmem scans them.
struct RawColumn
{
    // Every row's text laid end to end with no separator between rows; ends[i] is the offset just
    // past row i's last byte, so ends never decreases and its last entry equals bytes.size().
    std::string bytes;
    std::vector<size_t> ends;
};

// Reads the whole column through the peer handle in table order; a row that adds no bytes still
// pushes an end equal to the one before, so row indexes stay aligned with the table.
RawColumn rawColumn(SqliteDatabase &db, const QString &column)
{
    RawColumn raw;
    SqliteStatement rows(
        db.handle(),
        QStringLiteral("SELECT %1 FROM %2").arg(column, EnterpriseTable::name).toUtf8());
    while (rows.step()) {
        raw.bytes += rows.rawText(0).toStdString();
        raw.ends.push_back(raw.bytes.size());
    }
    return raw;
}

// Rows holding needle: memmem over the whole buffer, one hit a row.
qint64 memmemRows(const RawColumn &raw, const std::string &needle)
{
    // Each hit is mapped to its row, and the scan then resumes at that row's end, so a row counts
    // once however often it holds the needle. Example: rows "ab","cab" give "abcab" with ends
    // {2,5}; needle "ab" hits at 0 (row 0, counted, pos 2), then at 3 (row 1, counted, pos 5,
    // stop): 2 rows.
    qint64 rows = 0;
    size_t pos = 0;
    size_t row = 0;
    while (const void *hit = memmem(raw.bytes.data() + pos, raw.bytes.size() - pos, needle.data(),
                                    needle.size())) {
        const size_t at = size_t(static_cast<const char *>(hit) - raw.bytes.data());
        // Hits come at rising offsets, so row only moves forward and walking ends costs one pass
        // over all the hits.
        while (raw.ends[row] <= at)
            ++row;
        // A hit across two rows' bytes is none.
        if (at + needle.size() > raw.ends[row]) {
            // Moving on by one byte, still inside the same row, keeps a real match that starts
            // later in this row. Example: "abcab" with needle "bc" hits at 1, but 1+2 > ends[0]=2,
            // so it is skipped.
            pos = at + 1;
            continue;
        }
        ++rows;
        pos = raw.ends[row];
        // After the last row has counted no bytes remain, so memmem is not called on an empty
        // range.
        if (pos >= raw.bytes.size())
            break;
    }
    return rows;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (argc < 2) {
        out << "usage: quorvane-bench-filter STORE [ONLY]\n"
               "  ONLY: run only the filters whose label holds it\n";
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    Connection connection;
    SearchSession session(connection);
    openSearchedStore(connection, session, path);
    // The peer opens the same file read-only and gets the same registered functions, so the where
    // clause built for our search runs unchanged in SQLite.
    SqliteDatabase peer = SqliteDatabase::openReadOnly(path);
    registerJetFunctions(peer.handle());

    // A telephone number and a postcode the store holds.
    SqliteStatement first(peer.handle(), "SELECT 电话, 邮编 FROM 外商 LIMIT 1");
    first.step();
    const QString phone = first.text(0);
    const QString postcode = first.text(1);

    struct Case
    {
        QString label;
        QString column;
        QString text;
        bool variants;
    };
    using namespace EnterpriseTable;
    const std::vector<Case> cases = {
        {"电话, whole number " + phone, telephone, phone, false},
        {"电话, 4 digits " + phone.right(4), telephone, phone.right(4), false},
        {"邮编 " + postcode, EnterpriseTable::postcode, postcode, false},
        {"公司名称, pinyin yx (2 letters)", companyName, "yx", false},
        {"公司名称, pinyin yxgs (4)", companyName, "yxgs", false},
        {"公司名称, pinyin yxgongsi (8)", companyName, "yxgongsi", false},
        {"公司名称, pinyin szdz (4, few rows)", companyName, "szdz", false},
        {"公司名称, 繁简通搜 電子", companyName, "電子", true},
    };

    out << "store: " << path << "\n\n";
    out << "| filter | rows | first use (column read) | ours | ours, ids only | SQLite | memmem | "
           "ours/SQLite | ours/memmem |\n|---|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    for (const Case &c : cases) {
        if (!c.label.contains(only))
            continue;
        SearchCriteria criteria;
        criteria.filters = {{c.column, c.text}};
        criteria.variants = c.variants;
        Query rows(&connection);
        QElapsedTimer firstUse;
        firstUse.start();
        // This first run also pays for reading the column into memory; the later medians each use
        // a fresh Query. A failed search yields -1 and is then reported as a mismatch.
        const qint64 total = runSearch(session, rows, criteria).value_or(-1);
        const qint64 firstMs = firstUse.elapsed();
        const double ours = medianMs(repeats, [&] {
            Query again(&connection);
            runSearch(session, again, criteria);
        });
        // The same built statement feeds both the ids-only timing, which skips filling a Query,
        // and SQLite, so all of them test one condition.
        const SearchStatements statements = *BuildSearchStatement(criteria);
        const QString &where = statements.where;
        const double idsOnly =
            medianMs(repeats, [&] { FilterSearch::rowIds(session, statements); });
        qint64 sqliteRows = 0;
        const double sqlite = medianMs(repeats, [&] {
            // Each repeat overwrites the count; the last run's count is the one compared.
            sqliteRows = qint64(selectionRowIds(peer.handle(), name, where)->size());
        });
        // The column is copied before timing, so the memmem figure is the scan alone.
        const RawColumn raw = rawColumn(peer, c.column);
        const std::string needle = c.text.toStdString();
        qint64 rawRows = 0;
        const double scan = medianMs(repeats, [&] { rawRows = memmemRows(raw, needle); });
        // Only SQLite is checked against ours; memmem matches raw bytes, so its count can differ
        // for the pinyin and variant cases and is only shown.
        if (sqliteRows != total)
            out << "MISMATCH: SQLite " << sqliteRows << " rows, ours " << total << '\n';
        out << "| " << c.label << " | " << total << " | " << firstMs << " ms | "
            << QString::number(ours, 'f', 1) << " | " << QString::number(idsOnly, 'f', 1) << " | "
            << QString::number(sqlite, 'f', 0) << " | "
            << QString::number(scan, 'f', 1) << " (" << rawRows << " rows) | "
            << QString::number(ours / sqlite, 'f', 3) << " | "
            << QString::number(ours / scan, 'f', 2) << " |\n";
        // Flushed after each case, so rows appear while the longer cases still run.
        out.flush();
    }
    return 0;
}
