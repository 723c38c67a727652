/*
 * Registers two SQL functions, FilterMatch(value, text, flags) and FormsLike(value, pattern), that
 * fold each row's value with TextForms::fold and test it against a matcher built from the other
 * arguments. The matcher is made on the first row and kept by SQLite as auxiliary data of the
 * statement, so later rows only fold and compare. registerFormFunctions has to run on a connection
 * before any statement there names these functions.
 */
#include "data/store/FormMatch.h"

#include "data/store/TextForms.h"

#include <sqlite3.h>

namespace {

std::string folded(std::string_view text, bool variants)
{
    std::string out;
    TextForms::fold(text, variants, out);
    return out;
}

std::string_view textArg(sqlite3_value *value)
{
    const auto *data = reinterpret_cast<const char *>(sqlite3_value_text(value));
    // sqlite3_value_text is called before sqlite3_value_bytes, so the byte count is that of the
    // UTF-8 text just produced. A NULL text pointer becomes an empty view.
    return {data ? data : "", size_t(sqlite3_value_bytes(value))};
}

// The matcher made from the statement's constant arguments, kept by SQLite
// for the statement rather than made again for every row.
template<typename Matcher, typename Make>
void matchValue(sqlite3_context *context, sqlite3_value *value, Make &&make)
{
    if (sqlite3_value_type(value) == SQLITE_NULL)
        return sqlite3_result_null(context);
    // The matcher is attached to argument 1, the pattern. SQLite keeps it between rows only while
    // that argument is constant; otherwise it is built again for each row.
    auto *matcher = static_cast<Matcher *>(sqlite3_get_auxdata(context, 1));
    if (!matcher) {
        sqlite3_set_auxdata(context, 1, new Matcher(make()),
                            [](void *p) { delete static_cast<Matcher *>(p); });
        // SQLite may have freed it already when it could not keep it.
        matcher = static_cast<Matcher *>(sqlite3_get_auxdata(context, 1));
        if (!matcher)
            return sqlite3_result_int(context, make().matches(textArg(value)));
    }
    sqlite3_result_int(context, matcher->matches(textArg(value)));
}

void filterFunction(sqlite3_context *context, int, sqlite3_value **argv)
{
    // A NULL pattern makes the result NULL rather than a match or a miss.
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL)
        return sqlite3_result_null(context);
    matchValue<FormMatch::Contains>(context, argv[0], [argv] {
        return FormMatch::Contains(textArg(argv[1]), int(sqlite3_value_int(argv[2])));
    });
}

void formsLikeFunction(sqlite3_context *context, int, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL)
        return sqlite3_result_null(context);
    matchValue<FormMatch::FormsLike>(context, argv[0],
                                     [argv] { return FormMatch::FormsLike(textArg(argv[1])); });
}

} // namespace

FormMatch::Contains::Contains(std::string_view text, int flags)
    : m_flags(flags), m_folded(folded(text, flags & Variants))
{
    if (flags & Pinyin)
        m_pinyin = PinyinPattern::of(m_folded);
}

bool FormMatch::Contains::matches(std::string_view value) const
{
    // There is one buffer per thread, shared by every Contains on that thread, so matching needs
    // no fresh string per row.
    thread_local std::string mapped;
    TextForms::fold(value, variants(), mapped);
    return matchesFolded(mapped);
}

bool FormMatch::Contains::contains(std::string_view folded) const
{
    // An empty folded pattern is found at position 0, so it matches every value.
    return folded.find(m_folded) != std::string_view::npos;
}

// The pattern is folded with variants on, as every value is in matches(), so both sides are
// compared in the same form.
FormMatch::FormsLike::FormsLike(std::string_view pattern) : m_pattern(folded(pattern, true)) {}

bool FormMatch::FormsLike::matches(std::string_view value) const
{
    thread_local std::string mapped;
    TextForms::fold(value, true, mapped);
    return matchesFolded(mapped);
}

void registerFormFunctions(sqlite3 *db)
{
    // SQLITE_DETERMINISTIC declares that equal arguments give equal results. SQLITE_INNOCUOUS lets
    // the functions be used from schema and trigger code even when the schema is not trusted.
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    sqlite3_create_function_v2(db, "FilterMatch", 3, flags, nullptr, filterFunction, nullptr,
                               nullptr, nullptr);
    sqlite3_create_function_v2(db, "FormsLike", 2, flags, nullptr, formsLikeFunction, nullptr,
                               nullptr, nullptr);
}
