#include "data/search/SqliteSearch.h"

#include "data/jet/Connection.h"
#include "data/search/Query.h"
#include "data/search/SearchSession.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/JetFunctions.h"
#include "data/store/QuorvaneError.h"
#include "data/store/Sqlite.h"

namespace {

SqliteSearch::StartHook startHook;

} // namespace

SqliteSearch::SqliteSearch(SearchSession &session, const SearchCriteria &criteria, QObject *parent)
    : QObject(parent), m_session(session), m_criteria(criteria),
      m_statements(BuildSearchStatement(criteria)), m_startHook(startHook)
{
    if (!m_statements) {
        finish();
        return;
    }
    try {
        m_db = session.connection().database();
    } catch (const QuorvaneError &) {
        // The search fails where runSearch would have: as it opens the rows.
        m_error = std::current_exception();
        finish();
        return;
    }
    m_identity = session.connection().storeIdentity();
    m_thread = std::thread([this] { run(); });
}

SqliteSearch::~SqliteSearch()
{
    cancel();
    if (m_thread.joinable())
        m_thread.join();
}

void SqliteSearch::setStartHook(StartHook hook)
{
    startHook = std::move(hook);
}

void SqliteSearch::cancel() noexcept
{
    m_cancelled.store(true);
    m_cancelled.notify_all();
}

void SqliteSearch::run()
{
    try {
        if (m_startHook)
            m_startHook(m_cancelled);
        std::optional<SqliteReader> reader;
        try {
            // Opened by its path, which may name another file by now (one
            // renamed over it, or none): then the rows are read where the
            // connection reads them.
            reader.emplace(m_db, m_identity);
        } catch (const QuorvaneError &) {
            finish();
            return;
        }
        if (!reader->isShared()) {
            // A state that cannot be told cannot be vouched for either.
            if (!m_identity) {
                finish();
                return;
            }
            registerJetFunctions(reader->handle());
        }
        const SqliteInterruption interruption(reader->handle(), m_cancelled);
        m_rowIds = selectionRowIds(reader->handle(), EnterpriseTable::name, m_statements->where);
        if (m_rowIds) {
            try {
                // A count statement gives one row.
                SqliteStatement count(reader->handle(), m_statements->count.toUtf8());
                count.step();
                m_total = count.int64(0);
            } catch (const QuorvaneError &) {
                m_countError = std::current_exception();
            }
        }
    } catch (...) {
        // Interrupted, or failed: told on the interface thread, if at all.
        m_error = std::current_exception();
    }
    finish();
}

void SqliteSearch::finish()
{
    m_finished.store(true, std::memory_order_release);
    QMetaObject::invokeMethod(
        this, [this] { Q_EMIT finished(); }, Qt::QueuedConnection);
}

std::optional<qint64> SqliteSearch::open(Query &rows)
{
    if (m_thread.joinable())
        m_thread.join();
    if (isCancelled() || !m_statements)
        return std::nullopt;
    if (!m_rowIds && !m_error)
        return runSearch(m_session, rows, m_criteria);
    rows.setSelection(EnterpriseTable::name, m_statements->where);
    // As runSearch: a failed row statement leaves rows closed and runs no count.
    if (m_error)
        std::rethrow_exception(m_error);
    rows.open(std::move(*m_rowIds));
    m_rowIds.reset();
    if (m_countError)
        std::rethrow_exception(m_countError);
    return m_total;
}
