#pragma once

#include "data/search/Search.h"

#include <QCommandLineOption>
#include <QList>

class QCommandLineParser;

// The criteria and the database, as search and report take them: an option
// for each criterion of the search, named in its table.
class CriteriaOptions final
{
public:
    CriteriaOptions();

    void addTo(QCommandLineParser &parser) const;
    SearchCriteria criteria(const QCommandLineParser &parser) const;
    // The database named by --db, or the program's own.
    QString databasePath(const QCommandLineParser &parser) const;

private:
    QList<QCommandLineOption> m_criteria; // in the table's order
    QCommandLineOption m_db;
};
