#include "tools/cli/CriteriaOptions.h"

#include "data/store/DatabaseLocation.h"

#include <QCommandLineParser>

namespace {

QString matchWords(SearchMatch match)
{
    switch (match) {
    case SearchMatch::StartsWith:
        return QStringLiteral("starts with");
    case SearchMatch::Contains:
        return QStringLiteral("contains");
    case SearchMatch::ContainsIgnoringCase:
        return QStringLiteral("contains, ignoring case");
    }
    Q_UNREACHABLE();
}

} // namespace

CriteriaOptions::CriteriaOptions()
    : m_db(QStringLiteral("db"), QStringLiteral("database file (default: the program's own)"),
           QStringLiteral("path"))
{
    for (const SearchCriterion &criterion : searchCriteriaTable()) {
        m_criteria.append(QCommandLineOption(QLatin1String(criterion.option),
                                             QLatin1String(criterion.label) + QLatin1Char(' ') +
                                                 matchWords(criterion.match),
                                             QStringLiteral("text")));
    }
}

void CriteriaOptions::addTo(QCommandLineParser &parser) const
{
    parser.addOptions(m_criteria);
    parser.addOption(m_db);
}

SearchCriteria CriteriaOptions::criteria(const QCommandLineParser &parser) const
{
    SearchCriteria result;
    const std::span<const SearchCriterion> table = searchCriteriaTable();
    for (size_t i = 0; i < table.size(); ++i)
        result.*table[i].value = parser.value(m_criteria[qsizetype(i)]);
    return result;
}

QString CriteriaOptions::databasePath(const QCommandLineParser &parser) const
{
    return parser.isSet(m_db) ? parser.value(m_db) : DatabaseLocation::databasePath();
}
