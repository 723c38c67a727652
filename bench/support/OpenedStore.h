#pragma once

#include <QString>

class Connection;
class SearchSession;

// Opens the store at path as the program does and waits until its check
// and its search index are done, so that what a benchmark times next is
// the warm program's work alone.
void openSearchedStore(Connection &connection, SearchSession &session, const QString &path);
