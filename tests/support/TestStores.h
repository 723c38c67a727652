#pragma once

#include "data/store/EnterpriseTable.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

class SqliteDatabase;

// One company of a store a test builds, column -> value. A value is stored
// as its kind: text (a null QString is NULL), an integer, a real number, a
// QByteArray as a blob, an invalid QVariant as NULL. A column left out is
// NULL; "rowid" gives the row its id.
using CompanyRow = QVariantMap;

// The rows of values under columns (each list as long as columns), each row
// also holding what common holds: the values every row of a fixture shares.
QList<CompanyRow> companyRows(const QStringList &columns, const QList<QVariantList> &values,
                              const CompanyRow &common = {});

// Creates the enterprise table, the ten columns as text, in a store a test
// builds; extra column definitions ("注册资本 INTEGER") follow them.
void createEnterpriseTable(SqliteDatabase &db, const QStringList &extraColumns = {});

// A table 外商 of two columns, 企业代码 and 省份: statements on any other
// column fail.
QByteArray narrowEnterpriseTable();

// Inserts the rows into table, which must be there already (the enterprise
// table or another of a layout a test gives), in one transaction of their own
// or in the caller's.
void insertCompanies(SqliteDatabase &db, const QList<CompanyRow> &rows,
                     const QString &table = EnterpriseTable::name);

// A store at path holding the enterprise table, with the extra columns, and
// the rows. Returns path.
QString createCompanyStore(const QString &path, const QList<CompanyRow> &rows,
                           const QStringList &extraColumns = {});

// zoradu.dll in dir: companies WS1 … WS<rows> named 昆山第N"电子"有限公司, all in
// 江苏省 on 前进东路, a tab in the scope, a postcode with a leading zero and
// no fax: the values a copy or an export must carry whole.
QString createNumberedStore(const QString &dir, int rows);

// A store of `rows` companies with long business scopes, spread over many
// pages; codes run E0, E1, ... and provinces alternate between 江苏省 and
// 广东省. extraSql runs once they are in: an index, a change of journal mode,
// an update that tells this store from another.
void createPagedStore(const QString &path, int rows, const QByteArray &extraSql = {});

// A store of 300 companies over many pages (createPagedStore), named by
// their row ids: 电子公司001号, 电器公司002号, 电子公司003号 …; in pinyin
// order every 电器 (qi) comes before every 电子 (zi).
void createNamedStore(const QString &path);

// How a store is changed in place, its size and its time put back.
enum class InPlace {
    Sqlite,           // by SQLite, which counts the change in the header
    SqliteHeaderKept, // the same, the header then put back as it was
    Bytes,            // by writing over the bytes, as an editor of the file would
};
// Changes the names of createNamedStore's store in place, as how says:
// 电子公司001号 no longer holds 电子 and sorts among the 电器; 电器公司002号
// now does, and sorts among the 电子.
void swapNamesInPlace(const QString &path, InPlace how);

// Swaps the contents of two of the table's leaf pages. Each page reads well
// on its own, and a scan still meets every row, but a lookup by row id is
// led to the wrong page. Returns false when the store has too few leaves.
bool swapLeafPages(const QString &path);

// Copies the store to target as a writer killed in the middle of deleting
// every other row leaves it: the file half-written, beside its hot journal.
void copyWithHotJournal(const QString &source, const QString &target);

// Copies the store to target with a write-ahead log beside it that holds
// the frames of a committed deletion not yet written back.
void copyWithWalFrames(const QString &source, const QString &target);
