#include "data/search/Search.h"

#include "data/jet/Connection.h"
#include "data/search/Query.h"
#include "data/search/SearchIndex.h"
#include "data/search/SearchSession.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/RowStatement.h"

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

const QString rowStatementHead =
    RowStatement::selection(EnterpriseTable::name, RowStatement::everyRow);
const QString countStatementHead = QStringLiteral("SELECT Count(*) as totalcount FROM %1 WHERE %2")
                                       .arg(EnterpriseTable::name, RowStatement::everyRow);

std::span<const SearchCriterion> searchCriteriaTable()
{
    // Made on first use: the column names are themselves globals. The
    // criteria come in the order of the table's searched columns.
    static const std::array<SearchCriterion, 6> table = [] {
        const QStringList &columns = EnterpriseTable::searchedColumns();
        Q_ASSERT(columns.size() == 6);
        return std::array<SearchCriterion, 6>{{
            {&SearchCriteria::tradeCode, "edtTradeCode", "trade-code", "industry code", columns[0],
             SearchMatch::StartsWith},
            {&SearchCriteria::businessScope, "edtSell", "scope", "business scope", columns[1],
             SearchMatch::ContainsIgnoringCase},
            {&SearchCriteria::companyName, "edtComName", "company", "company name", columns[2],
             SearchMatch::Contains},
            {&SearchCriteria::trade, "edtTrade", "trade", "industry", columns[3],
             SearchMatch::Contains},
            {&SearchCriteria::province, "edtCity", "province", "province", columns[4],
             SearchMatch::StartsWith},
            {&SearchCriteria::address, "edtAddr", "address", "address", columns[5],
             SearchMatch::Contains},
        }};
    }();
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
    statements.where = RowStatement::everyRow + suffix;
    return statements;
}

std::optional<qint64> runSearch(SearchSession &session, Query &rows, const SearchCriteria &criteria)
{
    std::optional<SearchStatements> statements = BuildSearchStatement(criteria);
    if (!statements)
        return std::nullopt;
    rows.setSelection(EnterpriseTable::name, statements->where);
    SearchIndex *index = session.searchIndex();
    if (std::optional<std::vector<qint64>> ids =
            index ? index->rowIds(statements->conditions) : std::nullopt) {
        // The index evaluated the count statement's conditions too.
        const qint64 total = qint64(ids->size());
        rows.open(std::move(*ids));
        return total;
    }
    rows.open();
    Query count(&session.connection());
    count.setSql(statements->count);
    count.open();
    return count.firstValueAsInteger();
}

bool searchAnsweredInMemory(const SearchSession &session, const SearchCriteria &criteria)
{
    const SearchIndex *index = session.searchIndex();
    const std::optional<SearchStatements> statements = BuildSearchStatement(criteria);
    return index && statements && index->answers(statements->conditions);
}

QString totalText(qint64 total)
{
    return QStringLiteral("总记录：") + QString::number(total);
}
