#pragma once

#include "data/jet/Connection.h"
#include "data/search/Search.h"
#include "data/search/SearchSession.h"

#include <QStringList>

class SearchIndex;

// A session on the store with its index settled: mapped from a file, or
// built (and its file written) when the file is not usable; without
// building, a file or nothing, as the command line has it.
struct Opened
{
    Connection connection;
    SearchSession session{connection};

    explicit Opened(const QString &path, bool index = true, bool build = true);
    SearchIndex *index() { return session.searchIndex(); }
};

// The first column's values of the rows a search gives, then its total.
QStringList searched(SearchSession &session, const SearchCriteria &criteria);
