#include "data/jet/JetStore.h"

#include "data/jet/JetHeader.h"
#include "data/jet/JetLoader.h"

SqliteDatabase openJetStore(const QString &path, const QString &password,
                            const LoadProgress &progress)
{
    // libmdb ignores the password, so it is checked here, before any reading.
    JetHeader::read(path).checkPassword(path, password);

    JetLoader loader(path);
    loader.setProgressHandler(progress);
    SqliteDatabase db = SqliteDatabase::openInMemory();
    loader.loadInto(db);
    // The copy stands for a file the program only reads.
    db.exec("PRAGMA query_only = 1");
    return db;
}
