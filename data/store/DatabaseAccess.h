#pragma once

#include <QString>

#include <memory>

class SqliteDatabase;

// What a row set needs of the store it reads: the open database, and
// somewhere to report that rows it had found can no longer be read. The
// connection gives both; a row set knows nothing of how the store was
// opened.
class DatabaseAccess
{
public:
    virtual ~DatabaseAccess() = default;

    // The open database, opening it first when it is closed. Throws
    // QuorvaneError when it cannot be opened or is known to be damaged.
    virtual std::shared_ptr<SqliteDatabase> database() = 0;
    // Rows found earlier could not be read again.
    virtual void reportFailure(const QString &message) = 0;
};
