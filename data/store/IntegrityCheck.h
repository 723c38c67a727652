#pragma once

#include "data/store/Sqlite.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

// Reads every page of a store in a thread of its own, on a connection that
// sees the same state of the file as the one the searches use, so that
// damage in pages a search has not reached yet is still found.
class IntegrityCheck final : public QObject
{
    Q_OBJECT

public:
    // Takes the connection to check on; it must hold its own snapshot.
    explicit IntegrityCheck(SqliteDatabase db, QObject *parent = nullptr);
    // Stops a check still running and waits for its thread.
    ~IntegrityCheck() override;

    // Called on the check's thread when it ends finding the store whole;
    // set before start().
    void setWholeHandler(std::function<void()> handler) { m_whole = std::move(handler); }
    void start(QThread::Priority priority);
    // Blocks until the check is over, at normal priority from then on;
    // returns the damage found, or "".
    QString wait();
    // The damage found so far, without waiting.
    QString damage();

Q_SIGNALS:
    // Delivered through the event loop of this object's thread.
    void damaged(const QString &message);

private:
    void run();

    SqliteDatabase m_db;
    std::unique_ptr<QThread> m_thread;
    std::atomic<bool> m_stopping = false;
    QMutex m_mutex;
    QString m_damage;
    std::function<void()> m_whole;
};
