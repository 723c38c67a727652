#include "data/search/ProposedFileName.h"

#include "data/search/Search.h"

#include <QStringList>

namespace {

// A criterion is shortened to this many characters in a proposed file name.
constexpr qsizetype maxNamePart = 30;

} // namespace

QString proposedFileName(const SearchCriteria &raw, const QDate &date, const QString &suffix)
{
    const SearchCriteria criteria = raw.normalized();
    QStringList parts{QStringLiteral("外商企业")};
    for (const SearchCriterion &criterion : searchCriteriaTable()) {
        const QString &value = criteria.*criterion.value;
        if (value.isEmpty())
            continue;
        QString part = value.left(maxNamePart);
        // What Windows or a shell cannot take in a name, and line breaks.
        for (QChar &c : part) {
            if (c.unicode() < 0x20 || QStringLiteral("\\/:*?\"<>|").contains(c))
                c = QLatin1Char('_');
        }
        parts << part;
    }
    parts << date.toString(QStringLiteral("yyyyMMdd"));
    return parts.join(QLatin1Char('_')) + QLatin1Char('.') + suffix;
}
