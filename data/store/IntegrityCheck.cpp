#include "data/store/IntegrityCheck.h"

#include "data/store/FileMessages.h"
#include "data/store/Parallel.h"
#include "data/store/QuorvaneError.h"
#include "data/store/StoreCache.h"

#include <QMutexLocker>

#include <sqlite3.h>

IntegrityCheck::IntegrityCheck(SqliteDatabase reader, const QString &path,
                               const std::optional<StoreIdentity> &identity, QObject *parent)
    : QObject(parent), m_db(std::move(reader)), m_path(path), m_identity(identity),
      m_content(m_contentRead.get_future().share())
{}

IntegrityCheck::~IntegrityCheck()
{
    m_stopping = true;
    if (m_thread) {
        if (m_db.isValid())
            sqlite3_interrupt(m_db.handle());
        // Not lowered from now on, and raised if it was.
        {
            const QMutexLocker lock(&m_mutex);
            m_hurried = true;
        }
        Parallel::finish(*m_thread);
    }
    // Whoever still waits for the content learns that it is not known.
    tellContent(std::nullopt);
}

void IntegrityCheck::start()
{
    m_thread.reset(QThread::create([this] { run(); }));
    m_thread->start(QThread::NormalPriority);
}

QString IntegrityCheck::wait()
{
    if (m_thread) {
        {
            const QMutexLocker lock(&m_mutex);
            m_hurried = true;
            if (m_thread->isRunning())
                m_thread->setPriority(QThread::NormalPriority);
        }
        m_thread->wait();
    }
    return damage();
}

QString IntegrityCheck::damage()
{
    const QMutexLocker lock(&m_mutex);
    return m_damage;
}

void IntegrityCheck::tellContent(const std::optional<StoreIdentity> &content)
{
    std::call_once(m_contentTold, [&] { m_contentRead.set_value(content); });
}

void IntegrityCheck::run()
{
    // The files made from the store wait on the content: it is read first,
    // at the priority of the work it lets go on.
    std::optional<StoreIdentity> content;
    if (m_identity)
        content = m_identity->withContent(m_path, m_db, m_stopping);
    tellContent(content);
    if (m_stopping || !m_db.isValid())
        return;
    // A check of this very content found it whole: nothing has changed since.
    if (content && StoreCache::checkedWhole(m_path, *content))
        return;
    {
        const QMutexLocker lock(&m_mutex);
        if (!m_hurried)
            m_thread->setPriority(QThread::IdlePriority);
    }
    const QString damage = checkPages();
    if (m_stopping)
        return;
    {
        const QMutexLocker lock(&m_mutex);
        m_damage = damage;
    }
    if (damage.isEmpty()) {
        if (content)
            StoreCache::recordCheckedWhole(m_path, *content);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, damage] { Q_EMIT damaged(damage); }, Qt::QueuedConnection);
}

QString IntegrityCheck::checkPages()
{
    try {
        // quick_check reads every page and checks the b-trees' structure and
        // order, which is what a search relies on; unlike integrity_check it
        // skips comparing each index with its table, which would cost more
        // than the search it protects.
        SqliteStatement check(m_db.handle(), "PRAGMA quick_check(1)");
        if (check.step() && check.text(0) != QLatin1String("ok")) {
            QString finding = check.text(0);
            finding.remove(QStringLiteral("*** in database main ***\n"));
            return FileMessages::damaged(m_db.fileName(), finding);
        }
    } catch (const QuorvaneError &error) {
        return error.message();
    }
    return {};
}
