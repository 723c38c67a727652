#include "data/store/IntegrityCheck.h"

#include "data/store/FileMessages.h"
#include "data/store/QuorvaneError.h"

#include <QMutexLocker>

#include <sqlite3.h>

IntegrityCheck::IntegrityCheck(SqliteDatabase db, QObject *parent)
    : QObject(parent), m_db(std::move(db))
{}

IntegrityCheck::~IntegrityCheck()
{
    m_stopping = true;
    if (m_thread) {
        sqlite3_interrupt(m_db.handle());
        m_thread->wait();
    }
}

void IntegrityCheck::start(QThread::Priority priority)
{
    m_thread.reset(QThread::create([this] { run(); }));
    m_thread->start(priority);
}

QString IntegrityCheck::wait()
{
    if (m_thread) {
        if (m_thread->isRunning())
            m_thread->setPriority(QThread::NormalPriority);
        m_thread->wait();
    }
    return damage();
}

QString IntegrityCheck::damage()
{
    const QMutexLocker lock(&m_mutex);
    return m_damage;
}

void IntegrityCheck::run()
{
    QString damage;
    try {
        // quick_check reads every page and checks the b-trees' structure and
        // order, which is what a search relies on; unlike integrity_check it
        // skips comparing each index with its table, which would cost more
        // than the search it protects.
        SqliteStatement check(m_db.handle(), "PRAGMA quick_check(1)");
        if (check.step() && check.text(0) != QLatin1String("ok")) {
            QString finding = check.text(0);
            finding.remove(QStringLiteral("*** in database main ***\n"));
            damage = FileMessages::damaged(m_db.fileName(), finding);
        }
    } catch (const QuorvaneError &error) {
        damage = error.message();
    }
    if (m_stopping)
        return;
    {
        const QMutexLocker lock(&m_mutex);
        m_damage = damage;
    }
    if (damage.isEmpty()) {
        if (m_whole)
            m_whole();
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, damage] { Q_EMIT damaged(damage); }, Qt::QueuedConnection);
}
