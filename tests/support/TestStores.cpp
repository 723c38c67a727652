#include "TestStores.h"

#include "data/store/EnterpriseTable.h"
#include "data/store/QuorvaneError.h"
#include "data/store/Sqlite.h"

#include <QFile>

void createEnterpriseTable(SqliteDatabase &db, const QStringList &extraColumns)
{
    QStringList definitions;
    for (const QString &column : extraColumns)
        definitions << column + QStringLiteral(" TEXT");
    db.exec(EnterpriseTable::createStatement(definitions));
}

namespace {

constexpr int leafTablePage = 0x0D;

void copyFile(const QString &from, const QString &to)
{
    QFile::remove(to);
    if (!QFile::copy(from, to))
        throw QuorvaneError(QStringLiteral("cannot copy %1 to %2").arg(from, to));
}

} // namespace

QString createNumberedStore(const QString &dir, int rows)
{
    const QString path = dir + QStringLiteral("/zoradu.dll");
    SqliteDatabase db = SqliteDatabase::openForWriting(path);
    createEnterpriseTable(db);
    db.exec("BEGIN");
    SqliteStatement insert(db.handle(),
                           "INSERT INTO 外商 VALUES (?1, '江苏省', ?2, '前进东路', '电子\t元器件', "
                           "'C3971', '021300', '电子元件制造', '0512-1', NULL)");
    for (int i = 1; i <= rows; ++i) {
        insert.bind(1, QStringLiteral("WS%1").arg(i));
        insert.bind(2, QStringLiteral("昆山第%1\"电子\"有限公司").arg(i));
        insert.step();
        insert.reset();
    }
    db.exec("COMMIT");
    return path;
}

void createPagedStore(const QString &path, int rows, const QByteArray &extraSql)
{
    SqliteDatabase db = SqliteDatabase::openForWriting(path);
    createEnterpriseTable(db);
    db.exec("BEGIN");
    SqliteStatement insert(db.handle(), "INSERT INTO 外商 (企业代码, 省份, 公司名称, 经营范围) "
                                        "VALUES (?1, ?2, ?3, ?4)");
    for (int i = 0; i < rows; ++i) {
        insert.bind(1, QStringLiteral("E%1").arg(i));
        insert.bind(2, i % 2 ? QStringLiteral("广东省") : QStringLiteral("江苏省"));
        insert.bind(3, QStringLiteral("电子公司%1").arg(i));
        insert.bind(4, QStringLiteral("Software 电子产品 ").repeated(20 + i % 7));
        insert.step();
        insert.reset();
    }
    db.exec("COMMIT");
    if (!extraSql.isEmpty())
        db.exec(extraSql);
}

bool swapLeafPages(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    const auto *header = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype pageSize = qsizetype(header[16]) << 8 | header[17];
    QList<qsizetype> leaves;
    for (qsizetype page = 1; (page + 1) * pageSize <= bytes.size(); ++page) {
        if (bytes[page * pageSize] == char(leafTablePage))
            leaves << page;
    }
    if (leaves.size() < 8)
        return false;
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
    copyFile(source, target);
    copyFile(source + QStringLiteral("-journal"), target + QStringLiteral("-journal"));
    writer.exec("ROLLBACK");
}

void copyWithWalFrames(const QString &source, const QString &target)
{
    SqliteDatabase writer = SqliteDatabase::openForWriting(source);
    writer.exec("PRAGMA journal_mode = WAL");
    writer.exec("PRAGMA wal_autocheckpoint = 0");
    writer.exec("DELETE FROM 外商 WHERE rowid % 2 = 0");
    copyFile(source, target);
    copyFile(source + QStringLiteral("-wal"), target + QStringLiteral("-wal"));
}
