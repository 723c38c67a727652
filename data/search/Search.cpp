#include "data/search/Search.h"

#include "data/search/Query.h"
#include "data/search/SearchIndex.h"
#include "data/store/Connection.h"
#include "data/store/EnterpriseTable.h"

#include <array>

namespace {

// The text a statement holds for a condition, value being the criterion
// with its single quotes doubled so that it stays inside the literal.
QString conditionText(const SearchCriterion &criterion, const QString &value)
{
    switch (criterion.match) {
    case SearchMatch::StartsWith:
        return QStringLiteral(" AND %1 like '%2%'").arg(criterion.column, value);
    case SearchMatch::Contains:
        return QStringLiteral(" AND %1 like '%%2%'").arg(criterion.column, value);
    case SearchMatch::ContainsIgnoringCase:
        return QStringLiteral(" AND InStr(1,LCase(%1),LCase('%2'),0)<>0")
            .arg(criterion.column, value);
    }
    Q_UNREACHABLE();
}

} // namespace

std::span<const SearchCriterion> searchCriteriaTable()
{
    // Made on first use: the column names are themselves globals.
    static const std::array<SearchCriterion, 6> table{{
        {&SearchCriteria::tradeCode, "edtTradeCode", "trade-code", "industry code",
         EnterpriseTable::tradeCode, SearchMatch::StartsWith},
        {&SearchCriteria::businessScope, "edtSell", "scope", "business scope",
         EnterpriseTable::businessScope, SearchMatch::ContainsIgnoringCase},
        {&SearchCriteria::companyName, "edtComName", "company", "company name",
         EnterpriseTable::companyName, SearchMatch::Contains},
        {&SearchCriteria::trade, "edtTrade", "trade", "industry", EnterpriseTable::trade,
         SearchMatch::Contains},
        {&SearchCriteria::province, "edtCity", "province", "province", EnterpriseTable::province,
         SearchMatch::StartsWith},
        {&SearchCriteria::address, "edtAddr", "address", "address", EnterpriseTable::address,
         SearchMatch::Contains},
    }};
    return table;
}

QString SearchCriteria::trimmed(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 0x20)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 0x20)
        --end;
    return text.mid(begin, end - begin);
}

SearchCriteria SearchCriteria::normalized() const
{
    SearchCriteria result;
    for (const SearchCriterion &criterion : searchCriteriaTable())
        result.*criterion.value = trimmed(this->*criterion.value);
    return result;
}

bool SearchCriteria::hasAny() const
{
    for (const SearchCriterion &criterion : searchCriteriaTable()) {
        if (!trimmed(this->*criterion.value).isEmpty())
            return true;
    }
    return false;
}

std::optional<SearchStatements> BuildSearchStatement(const SearchCriteria &raw)
{
    const std::span<const SearchCriterion> table = searchCriteriaTable();
    SearchStatements statements;
    QString suffix;
    for (size_t i = 0; i < table.size(); ++i) {
        const QString value = SearchCriteria::trimmed(raw.*table[i].value);
        if (value.isEmpty())
            continue;
        QString quoted = value;
        quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
        suffix += conditionText(table[i], quoted);
        statements.conditions.push_back({i, value});
    }
    if (statements.conditions.empty())
        return std::nullopt;
    statements.rows = rowStatementHead + suffix;
    statements.count = countStatementHead + suffix;
    statements.where = QStringLiteral("1=1") + suffix;
    return statements;
}

std::optional<qint64> runSearch(Connection &connection, Query &rows, const SearchCriteria &criteria)
{
    std::optional<SearchStatements> statements = BuildSearchStatement(criteria);
    if (!statements)
        return std::nullopt;
    rows.setSelection(EnterpriseTable::name, statements->where);
    SearchIndex *index = connection.searchIndex();
    if (std::optional<std::vector<qint64>> ids =
            index ? index->rowIds(statements->conditions) : std::nullopt) {
        // The index evaluated the count statement's conditions too.
        const qint64 total = qint64(ids->size());
        rows.open(std::move(*ids));
        return total;
    }
    rows.open();
    Query count(&connection);
    count.setSql(statements->count);
    count.open();
    return count.firstValueAsInteger();
}

bool searchAnsweredInMemory(const Connection &connection, const SearchCriteria &criteria)
{
    const SearchIndex *index = connection.searchIndex();
    const std::optional<SearchStatements> statements = BuildSearchStatement(criteria);
    return index && statements && index->answers(statements->conditions);
}

QString totalText(qint64 total)
{
    return QStringLiteral("总记录：") + QString::number(total);
}
