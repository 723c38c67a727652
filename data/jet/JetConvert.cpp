#include "data/jet/JetConvert.h"

#include "data/jet/JetHeader.h"
#include "data/store/EnterpriseStore.h"
#include "data/store/FileMessages.h"
#include "data/store/OutputFile.h"
#include "data/store/QuorvaneError.h"
#include "data/store/Sqlite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

void checkSource(const QString &source)
{
    const DatabaseFileKind kind = detectDatabaseFile(source);
    if (kind == DatabaseFileKind::Jet4)
        return;
    if (kind == DatabaseFileKind::Sqlite)
        throw QuorvaneError(FileMessages::alreadyConverted(source));
    if (kind == DatabaseFileKind::NotADatabase)
        throw QuorvaneError(FileMessages::notJet4(source));
    throw QuorvaneError(databaseFileProblem(source, kind));
}

// The data must be on the disk before the name points at it, or a crash
// right after the rename could leave an empty store under the real name.
void flushToDisk(const QString &path)
{
#ifndef Q_OS_WIN
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(path);
#endif
}

bool replaceFile(const QString &from, const QString &to)
{
#ifdef Q_OS_WIN
    return MoveFileExW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(from).utf16()),
                       reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(to).utf16()),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
#else
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#endif
}

// A store made from a password-protected file kept from other users must
// not be readable by them: it gets the source's bits, never more than the
// umask allows a new file.
void copyPermissions(const QString &source, const QString &target)
{
    if (!QFile::setPermissions(target,
                               QFile::permissions(source) & OutputFile::newFilePermissions()))
        throw QuorvaneError(FileMessages::cannotSetPermissions(target));
}

} // namespace

JetConversion convertJetDatabase(const QString &source, const QString &target,
                                 const QString &password,
                                 const JetLoader::ProgressHandler &progress)
{
    checkSource(source);
    // Renaming over the source would destroy the only copy of the data, and
    // over a device would put a file in its place.
    OutputFile::check(target, {source});
    const QFileInfo targetInfo(target);
    const QString directory = targetInfo.absolutePath();
    if (!QFileInfo(directory).isDir())
        throw QuorvaneError(FileMessages::targetFolderMissing(directory));

    JetHeader::read(source).checkPassword(source, password);

    // What a killed conversion to this target left is removed now; one
    // still running holds its file and keeps it.
    const QString prefix = targetInfo.fileName() + QStringLiteral(".converting-");
    OutputFile::Temporary::removeLeftovers(directory, prefix, {});
    OutputFile::Temporary temporary(directory, prefix, {});

    JetLoader loader(source);
    loader.setProgressHandler(progress);
    {
        SqliteDatabase db = SqliteDatabase::openForWriting(temporary.fileName());
        // A failed build is thrown away whole, so a journal would only be one
        // more file to leave behind. The file stays in rollback-journal format.
        db.exec("PRAGMA journal_mode = OFF");
        loader.loadInto(db);
    }
    flushToDisk(temporary.fileName());

    copyPermissions(source, temporary.fileName());
    if (!replaceFile(temporary.fileName(), target))
        throw QuorvaneError(FileMessages::cannotWriteTarget(target));
    temporary.release();
    return {loader.rowCount(), loader.columnNames()};
}
