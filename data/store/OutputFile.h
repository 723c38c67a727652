#pragma once

#include <QFileDevice>
#include <QString>
#include <QStringList>

// Where the program may write a file of its own (an export, a converted
// store, a report's PDF, a print to a file). Every writer asks check()
// before it opens its target: a target that is a database being read would
// be replaced by the export and the data lost, and a device or a pipe would
// be replaced by a regular file (as root, /dev/null itself).
namespace OutputFile {

// Throws QuorvaneError naming the file when fileName may not be written: it
// is the same file (device and inode, however the path is spelt, through
// links too) as one of readFiles, as a database a connection has open, or
// as the program's own store; or it exists as anything but a regular file.
void check(const QString &fileName, const QStringList &readFiles = {});

// The permissions of every output, whoever writes it and however it takes
// its name: those of a new file of any program, read and write for all
// less what the umask takes; a file written over keeps its own. A writer
// through QSaveFile or a temporary file sets them on the file before it
// takes fileName.
QFileDevice::Permissions permissions(const QString &fileName);
// Read and write for all, less what the process's umask takes.
QFileDevice::Permissions newFilePermissions();

// A database file a connection reads, for check() to refuse as a target
// while this lives.
class ProtectedFile final
{
public:
    ProtectedFile() = default;
    explicit ProtectedFile(const QString &path);
    ~ProtectedFile();
    ProtectedFile(ProtectedFile &&other) noexcept;
    ProtectedFile &operator=(ProtectedFile &&other) noexcept;
    ProtectedFile(const ProtectedFile &) = delete;
    ProtectedFile &operator=(const ProtectedFile &) = delete;

private:
    QString m_path;
};

// A file a run writes before it takes its real name: created in directory
// as prefix, six random characters and suffix, the prefix shortened (never
// within a character) so that the name fits the 255 bytes a file system
// allows however long the target's name. It holds an exclusive lock while
// it lives, by which removeLeftovers() tells the file of a run that was
// killed from one still being written.
class Temporary final
{
public:
    // Throws QuorvaneError naming the directory when the file cannot be made.
    Temporary(const QString &directory, const QString &prefix, const QString &suffix);
    // Removes the file, unless it was released.
    ~Temporary();
    Temporary(const Temporary &) = delete;
    Temporary &operator=(const Temporary &) = delete;

    QString fileName() const { return m_fileName; }
    // The file has been renamed to its real name: nothing to remove.
    void release();

    // Removes the files named as a Temporary of these would be that no run
    // holds, and that belong to this user: what a killed run left.
    static void removeLeftovers(const QString &directory, const QString &prefix,
                                const QString &suffix);
    // Unlinks every live temporary file; async-signal-safe, for the handler
    // of SIGINT and the like, which then ends the process.
    static void removeAllNow();

private:
    QString m_fileName;
    int m_fd = -1;
    int m_slot = -1;
};

} // namespace OutputFile
