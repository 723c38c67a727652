#include "tools/cli/CriteriaOptions.h"

#include "data/store/DatabaseLocation.h"

#include <QCommandLineParser>

CriteriaOptions::CriteriaOptions()
    : m_tradeCode(QStringLiteral("trade-code"), QStringLiteral("industry code starts with"),
                  QStringLiteral("text")),
      m_scope(QStringLiteral("scope"), QStringLiteral("business scope contains, ignoring case"),
              QStringLiteral("text")),
      m_company(QStringLiteral("company"), QStringLiteral("company name contains"),
                QStringLiteral("text")),
      m_trade(QStringLiteral("trade"), QStringLiteral("industry contains"), QStringLiteral("text")),
      m_province(QStringLiteral("province"), QStringLiteral("province starts with"),
                 QStringLiteral("text")),
      m_address(QStringLiteral("address"), QStringLiteral("address contains"),
                QStringLiteral("text")),
      m_db(QStringLiteral("db"), QStringLiteral("database file (default: the program's own)"),
           QStringLiteral("path"))
{}

void CriteriaOptions::addTo(QCommandLineParser &parser) const
{
    parser.addOptions({m_tradeCode, m_scope, m_company, m_trade, m_province, m_address, m_db});
}

SearchCriteria CriteriaOptions::criteria(const QCommandLineParser &parser) const
{
    return {parser.value(m_tradeCode), parser.value(m_scope),    parser.value(m_company),
            parser.value(m_trade),     parser.value(m_province), parser.value(m_address)};
}

QString CriteriaOptions::databasePath(const QCommandLineParser &parser) const
{
    return parser.isSet(m_db) ? parser.value(m_db) : DatabaseLocation::databasePath();
}
