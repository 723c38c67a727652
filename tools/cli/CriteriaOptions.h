#pragma once

#include "data/search/Search.h"

#include <QCommandLineOption>
#include <QList>

class QCommandLineParser;

// The six criteria and the database, as search and report take them.
class CriteriaOptions final
{
public:
    CriteriaOptions();

    void addTo(QCommandLineParser &parser) const;
    SearchCriteria criteria(const QCommandLineParser &parser) const;
    // The database named by --db, or the program's own.
    QString databasePath(const QCommandLineParser &parser) const;

private:
    QCommandLineOption m_tradeCode;
    QCommandLineOption m_scope;
    QCommandLineOption m_company;
    QCommandLineOption m_trade;
    QCommandLineOption m_province;
    QCommandLineOption m_address;
    QCommandLineOption m_db;
};
