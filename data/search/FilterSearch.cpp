#include "data/search/FilterSearch.h"

#include "data/jet/Connection.h"
#include "data/search/FilterColumns.h"
#include "data/search/IndexImage.h"
#include "data/search/Search.h"
#include "data/search/SearchIndex.h"
#include "data/search/SearchSession.h"
#include "data/store/FormMatch.h"
#include "data/store/Parallel.h"
#include "data/store/Sqlite.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <variant>

namespace {

using Matcher = std::variant<FormMatch::Contains, FormMatch::FormsLike>;

// One condition over a column held in memory.
struct Condition
{
    QString column;
    bool variants;
    Matcher matcher;
};

// The conditions the columns in memory answer: every filter, and in
// variant forms every criterion, as the statements' functions match them.
std::vector<Condition> conditionsOf(const SearchStatements &statements)
{
    std::vector<Condition> conditions;
    if (statements.variants) {
        for (const SearchCondition &condition : statements.conditions) {
            const SearchCriterion &criterion = condition.definition();
            const std::string value = condition.value.toStdString();
            switch (criterion.match) {
            case SearchMatch::StartsWith:
                conditions.push_back({criterion.column, true, FormMatch::FormsLike(value + '%')});
                break;
            case SearchMatch::Contains:
                conditions.push_back(
                    {criterion.column, true, FormMatch::FormsLike('%' + value + '%')});
                break;
            case SearchMatch::ContainsIgnoringCase:
                conditions.push_back(
                    {criterion.column, true, FormMatch::Contains(value, FormMatch::Variants)});
                break;
            }
        }
    }
    for (const SearchFilter &filter : statements.filters)
        conditions.push_back(
            {filter.column, statements.variants,
             FormMatch::Contains(filter.text.toStdString(), filterFlags(statements.variants))});
    return conditions;
}

// Sets found's bit for each row whose text contains needle: one search
// through the column's bytes rather than one per row.
void scan(const FilterColumns::FoldedColumn &column, std::string_view needle,
          std::vector<quint64> &found)
{
    const std::string_view bytes(column.bytes);
    if (needle.empty()) {
        for (size_t row = 0; row < column.rows(); ++row) {
            if (!RowBits::test(column.nulls, row))
                RowBits::set(found, row);
        }
        return;
    }
    size_t row = 0;
    size_t pos = 0;
    while (pos + needle.size() <= bytes.size()) {
        const void *hit =
            memmem(bytes.data() + pos, bytes.size() - pos, needle.data(), needle.size());
        if (!hit)
            return;
        const size_t at = size_t(static_cast<const char *>(hit) - bytes.data());
        // Mostly the hit lies in one of the next few rows.
        int steps = 0;
        while (steps < 8 && column.offsets[row + 1] <= at) {
            ++row;
            ++steps;
        }
        if (steps == 8)
            row = size_t(std::upper_bound(column.offsets.begin() + qsizetype(row),
                                          column.offsets.end(), quint64(at)) -
                         column.offsets.begin()) -
                  1;
        if (at + needle.size() <= column.offsets[row + 1]) {
            RowBits::set(found, row);
            pos = column.offsets[row + 1];
        } else {
            pos = at + 1;
        }
    }
}

// Runs job(first, last) over every core, each part on its own whole words
// [first, last) of a bitmap of rows, so that no two threads write one word.
template<typename Job> void inParts(size_t words, Job &&job)
{
    const int parts = std::clamp(Parallel::threadCount(), 1, int(std::max<size_t>(1, words / 64)));
    Parallel::run(parts, [&](int part) {
        job(words * size_t(part) / size_t(parts), words * size_t(part + 1) / size_t(parts));
    });
}

// Sets found's bit for each row where the pinyin pattern matches a run of
// its characters: one pass through the rows' reading sets.
void pinyinScan(const FilterColumns::FoldedColumn &column, const PinyinPattern &pinyin,
                std::vector<quint64> &found)
{
    const std::span<const quint16> sets = column.sets();
    const std::span<const quint64> starts = column.setOffsets();
    inParts(found.size(), [&](size_t firstWord, size_t lastWord) {
        const size_t firstRow = std::min(firstWord * 64, column.rows());
        const size_t endRow = std::min(lastWord * 64, column.rows());
        const std::span<const quint16> mine = sets.first(starts[endRow]);
        size_t row = firstRow;
        for (size_t at = pinyin.nextMatch(mine, starts[firstRow]); at < mine.size();
             at = pinyin.nextMatch(mine, starts[row])) {
            while (starts[row + 1] <= at)
                ++row;
            RowBits::set(found, row);
            ++row;
        }
    });
}

// Sets the bits of the rows accepts takes, over every core.
template<typename Accepts> void eachRow(size_t rows, std::vector<quint64> &bits, Accepts &&accepts)
{
    inParts(bits.size(), [&](size_t firstWord, size_t lastWord) {
        for (size_t row = firstWord * 64; row < std::min(lastWord * 64, rows); ++row) {
            if (accepts(row))
                RowBits::set(bits, row);
        }
    });
}

// The rows of the column the condition holds for.
std::vector<quint64> evaluate(const FilterColumns::FoldedColumn &column, const Matcher &matcher)
{
    const size_t rows = column.rows();
    std::vector<quint64> found(RowBits::words(rows), 0);
    const auto isNull = [&column](size_t row) { return RowBits::test(column.nulls, row); };
    if (const auto *contains = std::get_if<FormMatch::Contains>(&matcher)) {
        scan(column, contains->foldedText(), found);
        if (contains->pinyinPattern()) {
            column.makeSets();
            pinyinScan(column, *contains->pinyinPattern(), found);
        }
        return found;
    }
    const FormMatch::FormsLike &like = std::get<FormMatch::FormsLike>(matcher);
    if (const auto contained = like.pattern().containedText()) {
        scan(column, *contained, found);
        return found;
    }
    eachRow(rows, found,
            [&](size_t row) { return !isNull(row) && like.matchesFolded(column.text(row)); });
    return found;
}

bool criteriaReady(const SearchSession &session, const SearchStatements &statements)
{
    if (statements.variants || statements.conditions.empty())
        return true;
    const SearchIndex *index = session.searchIndex();
    return index && index->answers(statements.conditions);
}

} // namespace

namespace FilterSearch {

bool answers(const SearchSession &session, const SearchStatements &statements)
{
    return session.connection().isConnected() && criteriaReady(session, statements) &&
           std::none_of(statements.filters.begin(), statements.filters.end(),
                        [](const SearchFilter &f) { return f.text.contains(QChar(0)); });
}

std::optional<std::vector<qint64>> rowIds(SearchSession &session,
                                          const SearchStatements &statements)
{
    if (!answers(session, statements))
        return std::nullopt;
    // Text holding U+0000 ends the statement early in SQLite, which then
    // reports its own error.
    if (!IndexScan::evaluable(statements.conditions))
        return std::nullopt;
    const std::vector<Condition> conditions = conditionsOf(statements);
    FilterColumns &held = session.filterColumns();
    sqlite3 *db = session.connection().database()->handle();
    // Read every column first: one read from another state of the store
    // drops those read before, and the second round finds them all.
    for (const Condition &condition : conditions) {
        if (!held.column(db, condition.column, condition.variants))
            return std::nullopt;
    }
    const quint64 generation = held.generation();
    std::vector<const FilterColumns::FoldedColumn *> columns;
    for (const Condition &condition : conditions)
        columns.push_back(held.column(db, condition.column, condition.variants));
    if (held.generation() != generation)
        return std::nullopt;

    const std::span<const qint64> all = held.rowIds();
    std::vector<quint64> bits(RowBits::words(all.size()), ~quint64(0));
    for (size_t i = 0; i < conditions.size(); ++i) {
        const std::vector<quint64> found = evaluate(*columns[i], conditions[i].matcher);
        for (size_t w = 0; w < bits.size(); ++w)
            bits[w] &= found[w];
    }
    std::vector<qint64> ids;
    if (!statements.variants && !statements.conditions.empty()) {
        // The criteria as Jet matches them: the index's rows, in the row
        // statement's order, kept when the filters hold too.
        std::optional<std::vector<qint64>> criteria =
            session.searchIndex()->rowIds(statements.conditions);
        if (!criteria)
            return std::nullopt;
        auto from = all.begin();
        for (const qint64 id : *criteria) {
            // The row statement reads the table in the order of its ids.
            auto at =
                from != all.end() && *from == id ? from : std::lower_bound(from, all.end(), id);
            if (at == all.end() || *at != id)
                at = std::lower_bound(all.begin(), all.end(), id);
            if (at == all.end() || *at != id)
                return std::nullopt;
            if (RowBits::test(bits, size_t(at - all.begin())))
                ids.push_back(id);
            from = at + 1;
        }
        return ids;
    }
    for (size_t w = 0; w < bits.size(); ++w) {
        for (quint64 word = bits[w]; word; word &= word - 1) {
            const size_t row = w * 64 + size_t(std::countr_zero(word));
            if (row < all.size())
                ids.push_back(all[row]);
        }
    }
    return ids;
}

} // namespace FilterSearch
