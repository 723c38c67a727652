/*
 * Refuses anything that is not a regular file, reads the file's head, detects its kind and throws
 * any problem reported for it. A Jet 4.0 file then goes to openJetStore; any other kind goes to
 * openSqliteStore with the head read earlier.
 */
#include "data/jet/OpenStore.h"

#include "data/jet/JetStore.h"
#include "data/store/FileMessages.h"
#include "data/store/QuorvaneError.h"

SqliteDatabase openEnterpriseStore(const QString &path, const QString &password,
                                   const LoadProgress &progress)
{
    // A FIFO or a device is never opened: that could block.
    if (const QString kind = FileMessages::notAFile(path); !kind.isEmpty())
        throw QuorvaneError(FileMessages::notADatabaseFile(path, kind));
    // The head is read before the kind is decided, and only the SQLite path uses it.
    const DatabaseFileHead head = DatabaseFileHead::read(path);
    const DatabaseFileKind kind = detectDatabaseFile(path);
    if (const QString problem = databaseFileProblem(path, kind); !problem.isEmpty())
        throw QuorvaneError(problem);
    // The password reaches only the Jet path; other kinds ignore it here.
    if (kind == DatabaseFileKind::Jet4)
        return openJetStore(path, password, progress);
    return openSqliteStore(path, head);
}
