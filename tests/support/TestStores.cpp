/*
 * Builds the SQLite stores the command-line tests search, then changes or damages them in
 * controlled ways. Rows are column-to-value maps bound through one prepared INSERT. The store
 * builders layer on one another: createNamedStore on createPagedStore, and both of those on
 * createCompanyStore. The remaining functions alter a finished store in place with its times kept,
 * swap two of its leaf pages, or copy it mid-write beside its journal or write-ahead log.
 */
#include "TestStores.h"

#include "TestFiles.h"

#include "data/store/QuorvaneError.h"
#include "data/store/Sqlite.h"

#include <QFile>
#include <QTest>

#include <sqlite3.h>

namespace {

// Binds by QVariant type: an invalid one as NULL, Int and LongLong as 64-bit integers, Double as a
// real, QByteArray as a blob, and anything else as its toString() text, so a bool becomes true or
// false.
void bindValue(SqliteStatement &insert, int index, const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        insert.bindNull(index);
        break;
    case QMetaType::Int:
    case QMetaType::LongLong:
        insert.bind(index, value.toLongLong());
        break;
    case QMetaType::Double:
        sqlite3_bind_double(insert.handle(), index, value.toDouble());
        break;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which are destroyed when this case ends.
        sqlite3_bind_blob(insert.handle(), index, bytes.constData(), int(bytes.size()),
                          SQLITE_TRANSIENT);
        break;
    }
    default:
        insert.bind(index, value.toString());
    }
}

} // namespace

// A row's own value wins over common's for the same column. A row whose length differs from
// columns aborts the run through qFatal.
QList<CompanyRow> companyRows(const QStringList &columns, const QList<QVariantList> &values,
                              const CompanyRow &common)
{
    QList<CompanyRow> rows;
    for (const QVariantList &row : values) {
        if (row.size() != columns.size())
            qFatal("a row of %d values under %d columns", int(row.size()), int(columns.size()));
        CompanyRow company = common;
        for (qsizetype c = 0; c < columns.size(); ++c)
            company.insert(columns[c], row[c]);
        rows << company;
    }
    return rows;
}

void createEnterpriseTable(SqliteDatabase &db, const QStringList &extraColumns)
{
    db.exec(EnterpriseTable::createStatement(extraColumns));
}

QByteArray narrowEnterpriseTable()
{
    return QStringLiteral("CREATE TABLE %1 (%2 TEXT, %3 TEXT)")
        .arg(EnterpriseTable::name, EnterpriseTable::enterpriseCode, EnterpriseTable::province)
        .toUtf8();
}

void insertCompanies(SqliteDatabase &db, const QList<CompanyRow> &rows, const QString &table)
{
    // One statement for every row, naming each column any row gives.
    QStringList columns;
    // The columns are the union of all rows' keys, first seen first: rows {a, b} and {b, c} give
    // a, b, c.
    for (const CompanyRow &row : rows) {
        for (auto column = row.keyBegin(); column != row.keyEnd(); ++column) {
            if (!columns.contains(*column))
                columns << *column;
        }
    }
    if (columns.isEmpty())
        return;
    QStringList names, parameters;
    for (qsizetype c = 0; c < columns.size(); ++c) {
        // Quoted identifiers and numbered parameters: three columns give ("a","b","c") VALUES
        // (?1,?2,?3).
        names << QLatin1Char('"') + columns[c] + QLatin1Char('"');
        parameters << QStringLiteral("?%1").arg(c + 1);
    }
    // A savepoint, so that a caller's own transaction may hold the rows.
    db.exec("SAVEPOINT companies");
    SqliteStatement insert(db.handle(), QStringLiteral("INSERT INTO \"%1\" (%2) VALUES (%3)")
                                            .arg(table, names.join(QLatin1Char(',')),
                                                 parameters.join(QLatin1Char(',')))
                                            .toUtf8());
    for (const CompanyRow &row : rows) {
        for (qsizetype c = 0; c < columns.size(); ++c)
            bindValue(insert, int(c + 1), row.value(columns[c]));
        insert.step();
        insert.reset();
    }
    // Outside a transaction, RELEASE commits the rows; inside one, they wait on the caller's
    // COMMIT.
    db.exec("RELEASE companies");
}

QString createCompanyStore(const QString &path, const QList<CompanyRow> &rows,
                           const QStringList &extraColumns)
{
    SqliteDatabase db = SqliteDatabase::openForWriting(path);
    createEnterpriseTable(db, extraColumns);
    insertCompanies(db, rows);
    return path;
}

namespace {

// The page-type byte of a table b-tree leaf in the SQLite file format.
constexpr int leafTablePage = 0x0D;

void copyFile(const QString &from, const QString &to)
{
    // QFile::copy will not overwrite an existing file, so an old target is removed first.
    QFile::remove(to);
    if (!QFile::copy(from, to))
        throw QuorvaneError(QStringLiteral("cannot copy %1 to %2").arg(from, to));
}

} // namespace

QString createNumberedStore(const QString &dir, int rows)
{
    using namespace EnterpriseTable;
    // Shared values an export must keep: a tab in the scope and a leading zero in the postcode.
    // The names below also carry double quotes, which CSV must double.
    const CompanyRow common = {{province, QStringLiteral("江苏省")},
                               {address, QStringLiteral("前进东路")},
                               {businessScope, QStringLiteral("电子\t元器件")},
                               {tradeCode, QStringLiteral("C3971")},
                               {postcode, QStringLiteral("021300")},
                               {trade, QStringLiteral("电子元件制造")},
                               {telephone, QStringLiteral("0512-1")}};
    QList<CompanyRow> companies;
    for (int i = 1; i <= rows; ++i) {
        CompanyRow company = common;
        company.insert(enterpriseCode, QStringLiteral("WS%1").arg(i));
        company.insert(companyName, QStringLiteral("昆山第%1\"电子\"有限公司").arg(i));
        companies << company;
    }
    return createCompanyStore(dir + QStringLiteral("/zoradu.dll"), companies);
}

void createPagedStore(const QString &path, int rows, const QByteArray &extraSql)
{
    using namespace EnterpriseTable;
    QList<CompanyRow> companies;
    for (int i = 0; i < rows; ++i) {
        // Odd i gives 广东省. The scope repeats 20 to 26 times (i = 3 gives 23), so the rows spread
        // over many pages.
        companies << CompanyRow{
            {enterpriseCode, QStringLiteral("E%1").arg(i)},
            {province, i % 2 ? QStringLiteral("广东省") : QStringLiteral("江苏省")},
            {companyName, QStringLiteral("电子公司%1").arg(i)},
            {businessScope, QStringLiteral("Software 电子产品 ").repeated(20 + i % 7)}};
    }
    createCompanyStore(path, companies);
    if (!extraSql.isEmpty())
        SqliteDatabase::openForWriting(path).exec(extraSql);
}

void createNamedStore(const QString &path)
{
    // Row id 1 gives 电子公司001号, and row id 2 gives 电器公司002号.
    createPagedStore(path, 300,
                     "UPDATE 外商 SET 公司名称 = printf('%s公司%03d号', "
                     "CASE rowid % 2 WHEN 0 THEN '电器' ELSE '电子' END, rowid)");
}

void swapNamesInPlace(const QString &path, InPlace how)
{
    // SQLite's 100-byte header, taken before the change.
    const QByteArray header = readAll(path).left(100);
    keepingTimes(path, [&] {
        // 子 and 器 are both three bytes in UTF-8, so the file keeps its size.
        if (how == InPlace::Bytes) {
            replaceBytes(path, "电子公司001号", "电器公司001号");
            replaceBytes(path, "电器公司002号", "电子公司002号");
            return;
        }
        {
            SqliteDatabase db = SqliteDatabase::openForWriting(path);
            db.exec("UPDATE 外商 SET 公司名称 = '电器公司001号' WHERE rowid = 1");
            db.exec("UPDATE 外商 SET 公司名称 = '电子公司002号' WHERE rowid = 2");
        }
        if (how == InPlace::SqliteHeaderKept) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Writing the old header back at offset 0 undoes SQLite's update of the change counter
            // kept there; the changed rows stay.
            QCOMPARE(file.write(header), header.size());
        }
    });
}

// The whole file is read, changed in memory and written back from offset 0. Its length never
// changes, so no truncation is needed.
bool swapLeafPages(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    const auto *header = reinterpret_cast<const uchar *>(bytes.constData());
    // The page size is the big-endian value at offsets 16 and 17: bytes 0x10 0x00 give 4096.
    const qsizetype pageSize = qsizetype(header[16]) << 8 | header[17];
    QList<qsizetype> leaves;
    // Page index 0 begins with the file header, so it is skipped. Only pages wholly inside the
    // file are counted.
    for (qsizetype page = 1; (page + 1) * pageSize <= bytes.size(); ++page) {
        if (bytes[page * pageSize] == char(leafTablePage))
            leaves << page;
    }
    if (leaves.size() < 8)
        return false;
    // With ten leaves, leaves[2] and leaves[5] trade places.
    const qsizetype a = leaves[2] * pageSize;
    const qsizetype b = leaves[leaves.size() / 2] * pageSize;
    const QByteArray first = bytes.mid(a, pageSize);
    bytes.replace(a, pageSize, bytes.mid(b, pageSize));
    bytes.replace(b, pageSize, first);
    file.seek(0);
    return file.write(bytes) == bytes.size();
}

void copyWithHotJournal(const QString &source, const QString &target)
{
    SqliteDatabase writer = SqliteDatabase::openForWriting(source);
    // A cache this small makes the writer spill changed pages into the file
    // long before it commits.
    writer.exec("PRAGMA cache_size = 2");
    writer.exec("BEGIN");
    writer.exec("DELETE FROM 外商 WHERE rowid % 2 = 0");
    // Both copies are taken while the transaction is open, so the target gets the half-written
    // file and its hot journal. The rollback then restores only the source.
    copyFile(source, target);
    copyFile(source + QStringLiteral("-journal"), target + QStringLiteral("-journal"));
    writer.exec("ROLLBACK");
}

void copyWithWalFrames(const QString &source, const QString &target)
{
    SqliteDatabase writer = SqliteDatabase::openForWriting(source);
    writer.exec("PRAGMA journal_mode = WAL");
    // Without automatic checkpoints, the committed deletion stays as frames in the log.
    writer.exec("PRAGMA wal_autocheckpoint = 0");
    writer.exec("DELETE FROM 外商 WHERE rowid % 2 = 0");
    copyFile(source, target);
    copyFile(source + QStringLiteral("-wal"), target + QStringLiteral("-wal"));
}
