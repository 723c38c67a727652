#pragma once

#include <QtGlobal>

#include <optional>
#include <vector>

class SearchSession;
struct SearchStatements;

// A search with filters or in variant forms, answered from the session's
// FilterColumns: each filter (and, in variant forms, each criterion) over
// its column in memory, the criteria otherwise by the index of the searched
// columns. The rows are those SQLite gives for the statements, which call
// the same matchers (data/store/FormMatch), in the row statement's order.
namespace FilterSearch {

// Whether rowIds can answer now: the criteria, when matched as Jet matches
// them, need the index ready for them.
bool answers(const SearchSession &session, const SearchStatements &statements);
// The ids of the rows that meet every condition and filter; nothing when
// the search cannot be answered here (the index not ready for the
// criteria, the table not readable so), and SQLite answers it.
std::optional<std::vector<qint64>> rowIds(SearchSession &session,
                                          const SearchStatements &statements);

} // namespace FilterSearch
