#pragma once

#include "data/store/DatabaseAccess.h"
#include "data/store/EnterpriseStore.h"
#include "data/store/OutputFile.h"
#include "data/store/Sqlite.h"
#include "data/store/StoreIdentity.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class IntegrityCheck;

// The database connection: opened from an OLE DB style connection string
// whose provider (Jet's), data source and password say which file to read
// and how: the product's SQLite store, or a Jet 4.0 file loaded into memory.
//
// Every byte and every page of a store file is checked in the background
// once it is open (IntegrityCheck). A store found damaged then, or by a row
// set that cannot read a row again, is reported once through damaged() and
// refused by every later use until the connection is opened again.
class Connection final : public QObject, public DatabaseAccess
{
    Q_OBJECT

public:
    static inline const QString jetProvider = QStringLiteral("Microsoft.Jet.OLEDB.4.0");

    explicit Connection(QObject *parent = nullptr);
    ~Connection() override;

    void setConnectionString(const QString &connectionString);
    QString connectionString() const { return m_connectionString; }
    // Told how a file that must be read whole is loading, whenever the
    // connection opens one; the windows show it, the data layer cannot.
    void setLoadProgress(LoadProgress progress) { m_loadProgress = std::move(progress); }

    // Throws QuorvaneError when the store cannot be opened; stays closed then.
    void open();
    void close();
    bool isConnected() const { return m_db != nullptr; }

    // The open database, opening it first when it is closed. Throws the
    // damage found, once the store is known to be damaged.
    std::shared_ptr<SqliteDatabase> database() override;

    // The state of the file the open store was read in, as the quick match
    // tells it (its content not read: 0); nothing while closed or when it
    // cannot be told for sure (a store in WAL mode, a file that changed
    // while it was opened).
    std::optional<StoreIdentity> storeIdentity() const { return m_identity; }
    // The same with its content, once the check has read the file whole
    // (at once, in the background, after every opening): what the files made
    // from the store are written with, and checked against once it is known.
    // Of no store while closed.
    StoreContent storeContent() const;
    // The open store's file, as the connection string names it; empty while
    // closed.
    QString storePath() const { return m_storePath; }

    // Waits for the check of the store's content and pages, and throws what
    // it found. For a program that answers once: nothing may be shown
    // before this.
    void waitForIntegrityCheck();

    // A row set could not read rows it had found.
    void reportFailure(const QString &message) override;

Q_SIGNALS:
    // Right after every successful open, and before every close of an open
    // store, on the thread that opens or closes: whatever is made from the
    // open store is made and dropped with it.
    void opened();
    void aboutToClose();
    // Through the event loop, once per opening, never from inside a read.
    void damaged(const QString &message);

private:
    void setFailure(const QString &message);

    QString m_connectionString;
    LoadProgress m_loadProgress;
    // No export, conversion or report may be written over the open database.
    OutputFile::ProtectedFile m_reading;
    std::shared_ptr<SqliteDatabase> m_db;
    std::unique_ptr<IntegrityCheck> m_check;
    QString m_failure;
    std::optional<StoreIdentity> m_identity;
    QString m_storePath;
};
