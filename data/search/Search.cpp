/*
 * Turns search criteria into SQL conditions and runs the search. BuildSearchStatement normalizes
 * the criteria and appends one " AND" condition per present criterion, in the criteria table's
 * order, followed by one per filter. It produces row, count and WHERE texts sharing the same
 * suffix. runSearch opens the rows on row ids from FilterSearch when there are filters or variant
 * forms, and otherwise from the session's search index. When neither gives ids, it lets SQLite
 * read the selection and runs the count statement separately. searchAnsweredInMemory makes the
 * same branch choice without running anything.
 */
#include "data/search/Search.h"

#include "data/jet/Connection.h"
#include "data/search/FilterSearch.h"
#include "data/search/Query.h"
#include "data/search/SearchIndex.h"
#include "data/search/SearchSession.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/FormMatch.h"
#include "data/store/RowStatement.h"

#include <algorithm>
#include <array>

namespace {

// The text a statement holds for a condition, value being the criterion
// with its single quotes doubled so that it stays inside the literal.
QString conditionText(const SearchCriterion &criterion, const QString &value)
{
    switch (criterion.match) {
    case SearchMatch::StartsWith:
        // value arrives with its quotes already doubled; the trailing % makes the match a prefix
        // match.
        return QStringLiteral(" AND %1 like '%2%'").arg(criterion.column, value);
    case SearchMatch::Contains:
        // The first % is not followed by a digit, so arg leaves it as a wildcard; the result reads
        // '%value%'.
        return QStringLiteral(" AND %1 like '%%2%'").arg(criterion.column, value);
    case SearchMatch::ContainsIgnoringCase:
        return QStringLiteral(" AND InStr(1,LCase(%1),LCase('%2'),0)<>0")
            .arg(criterion.column, value);
    }
    Q_UNREACHABLE();
}

QString quoted(QString value)
{
    // Example: O'Brien becomes O''Brien, which stays inside the single-quoted literal.
    return value.replace(QLatin1Char('\''), QStringLiteral("''"));
}

// A criterion matched in variant forms: its text folded as the column's
// (FormsLike for the patterns, FilterMatch for the literal of InStr).
QString variantConditionText(const SearchCriterion &criterion, const QString &value)
{
    switch (criterion.match) {
    case SearchMatch::StartsWith:
        return QStringLiteral(" AND FormsLike(%1,'%2%')").arg(criterion.column, value);
    case SearchMatch::Contains:
        return QStringLiteral(" AND FormsLike(%1,'%%2%')").arg(criterion.column, value);
    case SearchMatch::ContainsIgnoringCase:
        // In one pass: a %N the text holds is not a place marker.
        return QStringLiteral(" AND FilterMatch(%1,'%2',%3)")
            .arg(criterion.column, value, QString::number(int(FormMatch::Variants)));
    }
    Q_UNREACHABLE();
}

// A filter's column is any the table has: its name is quoted.
QString filterConditionText(const SearchFilter &filter, bool variants)
{
    QString column = filter.column;
    // Doubled double quotes keep a column name that contains one inside the quoted identifier.
    column.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QStringLiteral(" AND FilterMatch(\"%1\",'%2',%3)")
        .arg(column, quoted(filter.text), QString::number(filterFlags(variants)));
}

} // namespace

int filterFlags(bool variants)
{
    // Pinyin matching is always on; the variant-forms flag is added only when asked.
    return FormMatch::Pinyin | (variants ? FormMatch::Variants : 0);
}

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
        // The array below takes exactly six columns, by position.
        Q_ASSERT(columns.size() == 6);
        // This order fixes both the order in which conditions are appended and the indices that
        // SearchCondition::criterion refers to.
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
    // Example: "\t北京\n" becomes "北京"; text made only of such characters becomes empty and counts
    // as absent.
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
    for (const SearchFilter &filter : filters) {
        const QString text = trimmed(filter.text);
        if (!text.isEmpty())
            result.filters.push_back({filter.column, text});
    }
    result.variants = variants;
    return result;
}

bool SearchCriteria::hasAny() const
{
    for (const SearchCriterion &criterion : searchCriteriaTable()) {
        // Uses the same trimming as normalized(), so both agree on what is present.
        if (!trimmed(this->*criterion.value).isEmpty())
            return true;
    }
    return std::any_of(filters.begin(), filters.end(),
                       [](const SearchFilter &f) { return !trimmed(f.text).isEmpty(); });
}

std::optional<SearchStatements> BuildSearchStatement(const SearchCriteria &raw)
{
    const std::span<const SearchCriterion> table = searchCriteriaTable();
    SearchStatements statements;
    QString suffix;
    // Normalizes first, so blank criteria are skipped and the quoted values are already trimmed.
    const SearchCriteria criteria = raw.normalized();
    for (size_t i = 0; i < table.size(); ++i) {
        const QString &value = criteria.*table[i].value;
        if (value.isEmpty())
            continue;
        suffix += criteria.variants ? variantConditionText(table[i], quoted(value))
                                    : conditionText(table[i], quoted(value));
        // Keeps the unquoted text, which is the form the index and FilterSearch match against.
        statements.conditions.push_back({i, value});
    }
    statements.filters = criteria.filters;
    for (const SearchFilter &filter : statements.filters)
        suffix += filterConditionText(filter, criteria.variants);
    // No criterion or filter yields nothing, so runSearch returns before touching rows.
    if (statements.conditions.empty() && statements.filters.empty())
        return std::nullopt;
    statements.variants = criteria.variants;
    statements.rows = rowStatementHead + suffix;
    statements.count = countStatementHead + suffix;
    // Same conditions as the row statement, without its SELECT head; used as the row set's
    // selection.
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
    std::optional<std::vector<qint64>> ids;
    // Filters or variant forms go to FilterSearch, and the index handles only plain criteria;
    // either may give nothing, which falls through to SQLite.
    if (!statements->criteriaOnly())
        ids = FilterSearch::rowIds(session, *statements);
    else if (index)
        ids = index->rowIds(statements->conditions);
    if (ids) {
        // The index evaluated the count statement's conditions too.
        const qint64 total = qint64(ids->size());
        // The number of ids is the total, so the count statement is not needed.
        rows.open(std::move(*ids));
        return total;
    }
    // If this throws, the count below never runs.
    rows.open();
    // The count runs on its own Query over the session's connection, leaving rows as it is.
    Query count(&session.connection());
    count.setSql(statements->count);
    count.open();
    return count.firstValueAsInteger();
}

bool searchAnsweredInMemory(const SearchSession &session, const SearchCriteria &criteria)
{
    const SearchIndex *index = session.searchIndex();
    const std::optional<SearchStatements> statements = BuildSearchStatement(criteria);
    // Mirrors runSearch's choice: FilterSearch for filters or variants, otherwise the index when
    // it exists.
    if (statements && !statements->criteriaOnly())
        return FilterSearch::answers(session, *statements);
    return index && statements && index->answers(statements->conditions);
}

QString totalText(qint64 total)
{
    return QStringLiteral("总记录：") + QString::number(total);
}
