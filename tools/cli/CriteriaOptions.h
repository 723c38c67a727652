#pragma once

#include "data/search/Search.h"

#include <QCommandLineOption>
#include <QList>

class Connection;
class QCommandLineParser;

// The criteria and the database, as search and report take them: an option
// for each criterion of the search, named in its table.
class CriteriaOptions final
{
public:
    CriteriaOptions();

    void addTo(QCommandLineParser &parser) const;
    SearchCriteria criteria(const QCommandLineParser &parser) const;
    // What is wrong with the --filter options as typed (no '=', no column,
    // no text), for a usage error; empty when nothing is.
    QString filterError(const QCommandLineParser &parser) const;
    // The first filter's column that the open store's table lacks, as a
    // usage error's message; empty when every one is there.
    static QString unknownFilterColumn(const SearchCriteria &criteria, Connection &connection);
    // The database named by --db, or the program's own.
    QString databasePath(const QCommandLineParser &parser) const;

private:
    QList<QCommandLineOption> m_criteria; // in the table's order
    QCommandLineOption m_filter;
    QCommandLineOption m_variants;
    QCommandLineOption m_db;
};
