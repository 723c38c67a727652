#pragma once

#include <QString>

#include <optional>
#include <span>
#include <vector>

class Query;
class SearchSession;

// A filter: the rows whose column (any of table 外商) holds the text,
// ignoring letter case, the text taken as it is written (% and _ are
// characters); Latin letters also find Chinese characters by their pinyin
// (PinyinPattern). Empty text (once trimmed) filters nothing.
struct SearchFilter
{
    QString column;
    QString text;

    friend bool operator==(const SearchFilter &, const SearchFilter &) = default;
};

// The six criteria as typed, each trimmed of the characters at or below
// the space (so tabs and line breaks go, but the ideographic space stays),
// and the filters, all of which must hold too.
struct SearchCriteria
{
    QString tradeCode;
    QString businessScope;
    QString companyName;
    QString trade;
    QString province;
    QString address;
    std::vector<SearchFilter> filters;
    // 繁简通搜: Traditional and Simplified characters, full-width and
    // half-width letters, digits and signs match each other
    // (data/store/TextForms), in the criteria and the filters alike.
    bool variants = false;

    static QString trimmed(const QString &text);
    // Trims every criterion and filter, dropping the filters left empty.
    SearchCriteria normalized() const;
    // Whether a criterion or a filter is present.
    bool hasAny() const;
};

// How a criterion's text is matched against its column.
enum class SearchMatch {
    StartsWith,           // column like 'text%'
    Contains,             // column like '%text%'
    ContainsIgnoringCase, // InStr(1,LCase(column),LCase('text'),0)<>0
};

// One criterion of the search: where its text is typed and kept, the column
// it is matched against and how. Everything the search knows of a criterion
// comes from this table: the statements, the index's conditions, the
// window's edits and the command line's options.
struct SearchCriterion
{
    QString SearchCriteria::*value;
    const char *edit;   // the main window's edit (objectName)
    const char *option; // quorvane-cli's option, without its dashes
    const char *label;  // the option's help: what the criterion is, in words
    QString column;
    SearchMatch match;
};

// The six criteria, in the order their conditions are appended.
std::span<const SearchCriterion> searchCriteriaTable();

// A present criterion: its place in the table and its trimmed text, as it is
// matched (no quote doubled, wildcards as typed).
struct SearchCondition
{
    size_t criterion;
    QString value;

    const SearchCriterion &definition() const { return searchCriteriaTable()[criterion]; }
};

struct SearchStatements
{
    QString rows;
    QString count;
    // The conditions both statements carry, in the same order; what the
    // search index evaluates instead of the text.
    std::vector<SearchCondition> conditions;
    // The text after "WHERE": the row set's selection.
    QString where;
    // The filters present, trimmed, and whether the criteria and filters
    // are matched in variant forms: then the criteria's conditions are
    // FormsLike and FilterMatch (data/store/FormMatch) rather than Jet's,
    // and the index of the searched columns does not answer them.
    std::vector<SearchFilter> filters;
    bool variants = false;

    // Whether the statements are the criteria's alone, as Jet runs them.
    bool criteriaOnly() const { return filters.empty() && !variants; }
};

// The flags (FormMatch::Flag) a filter is matched with: pinyin, and the
// variant forms when asked.
int filterFlags(bool variants);

// What the row and count statements begin with; the conditions follow.
// "SELECT * FROM 外商 WHERE 1=1"
extern const QString rowStatementHead;
// "SELECT Count(*) as totalcount FROM 外商 WHERE 1=1"
extern const QString countStatementHead;

// The row statement and the count statement for the present criteria,
// with the same conditions in the same order, then the filters'; nothing
// when none is present.
std::optional<SearchStatements> BuildSearchStatement(const SearchCriteria &criteria);

// The search: trims the criteria and, when any is present, opens rows on
// the statement for them and returns the total. The session's search
// index answers when it is built and can; SQLite runs both statements
// otherwise. Returns nothing, and touches nothing, when no criterion is
// present. Throws QuorvaneError; when the row statement fails rows is left
// closed and the count is not run.
std::optional<qint64> runSearch(SearchSession &session, Query &rows,
                                const SearchCriteria &criteria);

// Whether the session's search index, already built, will answer the
// search for these criteria (rather than SQLite scanning the store).
bool searchAnsweredInMemory(const SearchSession &session, const SearchCriteria &criteria);

// "总记录：N" for the status bar.
QString totalText(qint64 total);
