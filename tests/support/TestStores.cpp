#include "TestStores.h"

#include "data/EnterpriseTable.h"
#include "data/Sqlite.h"

void createEnterpriseTable(SqliteDatabase &db, const QStringList &extraColumns)
{
    QStringList definitions;
    for (const QString &column : extraColumns)
        definitions << column + QStringLiteral(" TEXT");
    db.exec(EnterpriseTable::createStatement(definitions));
}
