#pragma once

#include "data/store/Sqlite.h"
#include "data/store/StoreIdentity.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <future>
#include <memory>
#include <optional>

// What is checked of a store once it is open, in a thread of its own.
// First its every byte, read at normal priority into the store's content
// (StoreIdentity): until then the files made from the store are trusted on
// the quick match, and after, only those made from this content. Then, at
// idle priority, every page, on a connection that sees the same state of
// the file as the one the searches use, so that damage in pages a search
// has not reached yet is still found; unless a check of this very content
// found the store whole before (the cache's record, StoreCache), which a
// clean check leaves.
class IntegrityCheck final : public QObject
{
    Q_OBJECT

public:
    // reader: a connection of the program's own to the store at path,
    // holding its own snapshot; none (invalid) for a store read into memory
    // (a Jet file), whose pages are not checked. identity: the store's as it
    // was opened, without its content; nothing when that cannot be told,
    // and then neither is the content read nor the record of a clean check
    // looked at or left.
    IntegrityCheck(SqliteDatabase reader, const QString &path,
                   const std::optional<StoreIdentity> &identity, QObject *parent = nullptr);
    // Stops a check still running and waits for its thread.
    ~IntegrityCheck() override;

    void start();
    // What the read of the store's every byte finds, once it has.
    StoreContent content() const { return m_content; }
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
    QString checkPages();
    void tellContent(const std::optional<StoreIdentity> &content);

    SqliteDatabase m_db;
    QString m_path;
    std::optional<StoreIdentity> m_identity;
    std::unique_ptr<QThread> m_thread;
    std::atomic<bool> m_stopping = false;
    std::promise<std::optional<StoreIdentity>> m_contentRead;
    std::once_flag m_contentTold;
    StoreContent m_content;
    QMutex m_mutex;
    QString m_damage;
    bool m_hurried = false; // waited for: the pages at normal priority too
};
