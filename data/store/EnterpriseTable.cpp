/*
 * Names the enterprise table's ten columns in table order and the six searched in condition order.
 * It builds CREATE TABLE text from the ten columns plus any extra definitions.
 */
#include "data/store/EnterpriseTable.h"

QStringList EnterpriseTable::columns()
{
    return {enterpriseCode, province, companyName, address,   businessScope,
            tradeCode,      postcode, trade,       telephone, fax};
}

const QStringList &EnterpriseTable::searchedColumns()
{
    // The list is built once, on the first call, and returned by reference, so every caller shares
    // it.
    static const QStringList searched{tradeCode, businessScope, companyName,
                                      trade,     province,      address};
    return searched;
}

QString EnterpriseTable::columnDefinitions(const QStringList &extraColumns)
{
    QStringList definitions;
    for (const QString &column : columns())
        definitions << column + QStringLiteral(" TEXT");
    definitions << extraColumns;
    return definitions.join(QStringLiteral(", "));
}

QByteArray EnterpriseTable::createStatement(const QStringList &extraColumns, const QString &table)
{
    // Two-argument arg() fills both places in one pass, so text in the table name is never taken
    // for the definitions' place holder.
    return QStringLiteral("CREATE TABLE %1 (%2)")
        .arg(table, columnDefinitions(extraColumns))
        .toUtf8();
}
