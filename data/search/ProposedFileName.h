#pragma once

#include <QDate>
#include <QString>

struct SearchCriteria;

// "外商企业_电子_20261212.xlsx": the name a file made of a result is offered
// under: the criteria present, in the search's own order, each cut to a few
// tens of characters, and the date, with whatever a file name cannot hold
// replaced; suffix says what kind of file it is ("xlsx", "csv", "pdf").
QString proposedFileName(const SearchCriteria &criteria, const QDate &date, const QString &suffix);
