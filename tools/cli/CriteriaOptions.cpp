/*
 * Turns the search's criterion table into command-line options shared by search and report, and
 * reads them back into SearchCriteria. One option is built per criterion in the table's order, so
 * criteria() can pair the i-th option with the i-th entry through its member pointer. --filter
 * values are split at the first '='. criteria() silently drops the ill-formed ones, so callers get
 * a usage error from filterError(). The filter columns are checked by unknownFilterColumn() only
 * once the store is open.
 */
#include "tools/cli/CriteriaOptions.h"

#include "data/jet/Connection.h"
#include "data/store/DatabaseLocation.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/RowStatement.h"
#include "data/store/Sqlite.h"

#include <QCommandLineParser>

#include <optional>

namespace {

QString matchWords(SearchMatch match)
{
    // Gives the words that follow a criterion's label in its option's help, such as "<label>
    // contains, ignoring case".
    switch (match) {
    case SearchMatch::StartsWith:
        return QStringLiteral("starts with");
    case SearchMatch::Contains:
        return QStringLiteral("contains");
    case SearchMatch::ContainsIgnoringCase:
        return QStringLiteral("contains, ignoring case");
    }
    // Every enumerator returns above, so this only tells the compiler that control cannot fall out
    // of the switch.
    Q_UNREACHABLE();
}

// COLUMN=TEXT split at its first '='; nothing without one.
std::optional<SearchFilter> splitFilter(const QString &typed)
{
    // Only the first '=' splits the value. "a=b=c" gives column "a" and text "b=c", and "=x" gives
    // an empty column, which filterError reports.
    const qsizetype equals = typed.indexOf(QLatin1Char('='));
    if (equals < 0)
        return std::nullopt;
    return SearchFilter{typed.left(equals), typed.mid(equals + 1)};
}

} // namespace

CriteriaOptions::CriteriaOptions()
    : m_filter(QStringLiteral("filter"),
               QStringLiteral("only the rows whose COLUMN (any of the table) holds TEXT, "
                              "ignoring case, % and _ as written; Latin letters also find "
                              "Chinese by pinyin (hwjs: 华为技术); repeatable"),
               QStringLiteral("column=text")),
      m_variants(QStringLiteral("variants"),
                 QStringLiteral("match Traditional and Simplified characters, full-width and "
                                "half-width letters and digits, as each other")),
      m_db(QStringLiteral("db"), QStringLiteral("database file (default: the program's own)"),
           QStringLiteral("path"))
{
    // Each option's name and help label come from the table's char strings, read as Latin-1.
    for (const SearchCriterion &criterion : searchCriteriaTable()) {
        m_criteria.append(QCommandLineOption(QLatin1String(criterion.option),
                                             QLatin1String(criterion.label) + QLatin1Char(' ') +
                                                 matchWords(criterion.match),
                                             QStringLiteral("text")));
    }
}

void CriteriaOptions::addTo(QCommandLineParser &parser) const
{
    // Criteria come first, then --filter, --variants and --db. The help lists them in this order,
    // with --help added after by CommandLine::parse.
    parser.addOptions(m_criteria);
    parser.addOptions({m_filter, m_variants, m_db});
}

SearchCriteria CriteriaOptions::criteria(const QCommandLineParser &parser) const
{
    SearchCriteria result;
    const std::span<const SearchCriterion> table = searchCriteriaTable();
    for (size_t i = 0; i < table.size(); ++i)
        result.*table[i].value = parser.value(m_criteria[qsizetype(i)]);
    for (const QString &typed : parser.values(m_filter)) {
        if (const std::optional<SearchFilter> filter = splitFilter(typed))
            result.filters.push_back(*filter);
    }
    // --variants takes no value; only its presence counts.
    result.variants = parser.isSet(m_variants);
    return result;
}

QString CriteriaOptions::filterError(const QCommandLineParser &parser) const
{
    for (const QString &typed : parser.values(m_filter)) {
        const std::optional<SearchFilter> filter = splitFilter(typed);
        if (!filter)
            return QStringLiteral("--filter '%1' needs COLUMN=TEXT").arg(typed);
        if (filter->column.isEmpty())
            return QStringLiteral("--filter '%1' names no column").arg(typed);
        // Text that SearchCriteria::trimmed leaves empty counts as no text.
        if (SearchCriteria::trimmed(filter->text).isEmpty())
            return QStringLiteral("--filter '%1' has no text").arg(typed);
    }
    return {};
}

QString CriteriaOptions::unknownFilterColumn(const SearchCriteria &criteria, Connection &connection)
{
    // Without filters, the store is not queried at all.
    if (criteria.filters.empty())
        return {};
    // The table's own columns, whichever the store has.
    const SqliteStatement columns(connection.database()->handle(),
                                  RowStatement::all(EnterpriseTable::name).toUtf8());
    // The names are read from a statement over all rows of the table, so the check follows
    // whichever columns this store holds.
    const QStringList names = columns.columnNames();
    for (const SearchFilter &filter : criteria.filters) {
        // Names are compared case-sensitively, and only the first unknown column is reported.
        if (!names.contains(filter.column))
            return QStringLiteral("unknown column '%1' to filter").arg(filter.column);
    }
    return {};
}

QString CriteriaOptions::databasePath(const QCommandLineParser &parser) const
{
    // --db wins when set, even with an empty value; otherwise DatabaseLocation's path is used.
    return parser.isSet(m_db) ? parser.value(m_db) : DatabaseLocation::databasePath();
}
