/*
 * Guards the files the program writes: check() refuses to write over anything that is not a
 * regular file, or over a file that is a store being read, a path held by a ProtectedFile, or the
 * program's own database, comparing by file identity rather than by spelling. Temporary creates a
 * uniquely named file beside its target, keeps its name in a fixed slot table that removeAllNow
 * can read without locks, and removes the file when destroyed unless release() was called first.
 * On POSIX each temporary holds an exclusive flock for its lifetime, so removeLeftovers in a later
 * run deletes only matching files that no live run still locks.
 */
#include "data/store/OutputFile.h"

#include "data/store/DatabaseLocation.h"
#include "data/store/FileMessages.h"
#include "data/store/QuorvaneError.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#ifndef Q_OS_WIN
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Guards protectedPaths, which ProtectedFile adds to and removes from while check() copies it.
QMutex protectedLock;
QStringList &protectedPaths()
{
    static QStringList paths;
    return paths;
}

// Which file a path names now. Two paths name the same file when this is
// equal, whatever links and spellings lie between them.
struct Identity
{
#ifndef Q_OS_WIN
    dev_t device;
    ino_t inode;
    bool operator==(const Identity &) const = default;
#else
    QString canonical;
    bool operator==(const Identity &) const = default;
#endif
};

// Empty paths and names that stat cannot resolve give nothing; stat follows symbolic links, so a
// link and its target compare equal.
std::optional<Identity> identityOf(const QString &path)
{
#ifndef Q_OS_WIN
    struct stat info
    {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return Identity{info.st_dev, info.st_ino};
#else
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty())
        return std::nullopt;
    return Identity{canonical.toCaseFolded()};
#endif
}

// The longest name of a file, in bytes, that Linux file systems take.
constexpr qsizetype maxNameBytes = 255;
constexpr int randomCharacters = 6;
constexpr int createAttempts = 100;

// The prefix, cut at a character so that prefix, random part and suffix fit.
QByteArray fittedPrefix(const QString &prefix, const QString &suffix)
{
    // With a 4-byte suffix such as ".tmp", room is 255 - 6 - 4 = 245 bytes for the prefix.
    const qsizetype room = maxNameBytes - randomCharacters - QFile::encodeName(suffix).size();
    QString fitted = prefix;
    while (!fitted.isEmpty() && QFile::encodeName(fitted).size() > room) {
        fitted.chop(1);
        // Chopping a low surrogate leaves its high half behind; that is dropped too so the name
        // stays valid UTF-16.
        if (!fitted.isEmpty() && fitted.back().isHighSurrogate())
            fitted.chop(1);
    }
    return QFile::encodeName(fitted);
}

// Exactly six ASCII letters or digits, the alphabet Temporary's constructor draws from.
bool isRandomPart(QByteArrayView part)
{
    if (part.size() != randomCharacters)
        return false;
    for (const char c : part) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// Live temporary files, as bytes a signal handler may read: a slot is
// marked used only once its name is whole.
constexpr int slotCount = 16;
constexpr size_t slotBytes = 4096;
std::array<std::array<char, slotBytes>, slotCount> slotNames;
std::array<std::atomic<bool>, slotCount> slotUsed;
QMutex slotLock;

// Returns -1 when the name does not fit with its terminator or all 16 slots are taken; such a file
// is still removed by the destructor, but not by removeAllNow.
int takeSlot(const QByteArray &name)
{
    if (size_t(name.size()) >= slotBytes)
        return -1;
    const QMutexLocker locker(&slotLock);
    for (int i = 0; i < slotCount; ++i) {
        if (!slotUsed[size_t(i)].load()) {
            // Copies size + 1 bytes so the terminating NUL comes along for unlink.
            std::memcpy(slotNames[size_t(i)].data(), name.constData(), size_t(name.size()) + 1);
            // Set only after the copy, so a reader that sees the slot used sees the whole name.
            slotUsed[size_t(i)].store(true);
            return i;
        }
    }
    return -1;
}

void freeSlot(int slot)
{
    if (slot >= 0)
        slotUsed[size_t(slot)].store(false);
}

#ifndef Q_OS_WIN
// The process's umask, read without changing it where the system allows:
// setting it, even back, races with threads creating files.
mode_t currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                // The value is octal; for example "Umask:\t0022" gives 022.
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask);
            }
        }
    }
    // Only when the status file gives no Umask line: umask has to be set to read it, then is put
    // back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}
#endif

} // namespace

namespace OutputFile {

QFileDevice::Permissions newFilePermissions()
{
    // Starts from read and write for everyone and removes what the umask takes away; umask 022
    // leaves rw-r--r--.
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                           QFileDevice::ReadOther | QFileDevice::WriteOther;
#ifndef Q_OS_WIN
    const mode_t mask = currentUmask();
    const std::pair<mode_t, QFileDevice::Permission> bits[] = {
        {S_IRUSR, QFileDevice::ReadOwner}, {S_IWUSR, QFileDevice::WriteOwner},
        {S_IRGRP, QFileDevice::ReadGroup}, {S_IWGRP, QFileDevice::WriteGroup},
        {S_IROTH, QFileDevice::ReadOther}, {S_IWOTH, QFileDevice::WriteOther}};
    for (const auto &[bit, permission] : bits) {
        if (mask & bit)
            permissions &= ~QFileDevice::Permissions(permission);
    }
#endif
    return permissions;
}

QFileDevice::Permissions permissions(const QString &fileName)
{
    // What check() let through: a regular file, or nothing.
    if (QFileInfo(fileName).isFile())
        return QFile::permissions(fileName);
    return newFilePermissions();
}

// Throws a QuorvaneError with the reason when fileName must not be written; a name that names no
// file yet passes.
void check(const QString &fileName, const QStringList &readFiles)
{
    const std::optional<Identity> target = identityOf(fileName);
    if (!target)
        return; // a new name
    if (const QString kind = FileMessages::notAFile(fileName); !kind.isEmpty())
        throw QuorvaneError(FileMessages::cannotWriteOver(
            fileName, QStringLiteral("它不是普通文件，而是%1").arg(kind)));

    // Copied under the lock so that identityOf's file-system calls run without holding it.
    QStringList databases = readFiles;
    {
        const QMutexLocker locker(&protectedLock);
        databases += protectedPaths();
    }
    for (const QString &database : std::as_const(databases)) {
        if (identityOf(database) == target)
            throw QuorvaneError(FileMessages::cannotWriteOver(
                fileName, FileMessages::isDatabaseBeingRead(database)));
    }
    if (identityOf(DatabaseLocation::databasePath()) == target)
        throw QuorvaneError(
            FileMessages::cannotWriteOver(fileName, FileMessages::isProgramDatabase()));
}

Temporary::Temporary(const QString &directory, const QString &prefix, const QString &suffix)
{
    const QByteArray head = QFile::encodeName(directory) + '/' + fittedPrefix(prefix, suffix);
    const QByteArray tail = QFile::encodeName(suffix);
    static constexpr char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    int error = 0;
    // After 100 names that already exist, or at the first other error, it throws with the last
    // errno.
    for (int attempt = 0; attempt < createAttempts; ++attempt) {
        QByteArray name = head;
        for (int i = 0; i < randomCharacters; ++i)
            name += letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
        name += tail;
#ifndef Q_OS_WIN
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = errno;
            if (error == EEXIST)
                continue;
            break;
        }
        // Locked before anyone may take it for a leftover; a run that
        // removed it in between leaves the name pointing elsewhere.
        struct stat mine
        {
        }, named{};
        // If another run's removeLeftovers unlinked the file before the lock was taken, the name
        // no longer names this descriptor's file, and a fresh name is tried.
        if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &mine) != 0 ||
            ::stat(name.constData(), &named) != 0 || mine.st_ino != named.st_ino ||
            mine.st_dev != named.st_dev) {
            ::close(fd);
            continue;
        }
        m_fd = fd;
#else
        // The file is created and closed again when file goes out of scope; only its name is kept.
        QFile file(QFile::decodeName(name));
        if (!file.open(QIODevice::NewOnly | QIODevice::WriteOnly))
            continue;
#endif
        m_fileName = QFile::decodeName(name);
        m_slot = takeSlot(name);
        return;
    }
    throw QuorvaneError(
        QStringLiteral("无法在目录“%1”中创建临时文件：%2")
            .arg(FileMessages::shownPath(directory), QString::fromLocal8Bit(std::strerror(error))));
}

Temporary::~Temporary()
{
    freeSlot(m_slot);
    // Removed before the descriptor is closed, so the lock is held until the name is gone.
    if (!m_fileName.isEmpty())
        QFile::remove(m_fileName);
#ifndef Q_OS_WIN
    if (m_fd >= 0)
        ::close(m_fd);
#endif
}

// The file stays on disk and leaves the slot table; m_fd and its lock stay until destruction.
void Temporary::release()
{
    freeSlot(m_slot);
    m_slot = -1;
    m_fileName.clear();
}

void Temporary::removeLeftovers(const QString &directory, const QString &prefix,
                                const QString &suffix)
{
#ifndef Q_OS_WIN
    const QByteArray head = fittedPrefix(prefix, suffix);
    const QByteArray tail = QFile::encodeName(suffix);
    const QByteArray folder = QFile::encodeName(directory);
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArrayView name(entry->d_name);
        // Accepts only the exact shape a Temporary with this prefix and suffix produces.
        if (name.size() != head.size() + randomCharacters + tail.size() || !name.startsWith(head) ||
            !name.endsWith(tail) || !isRandomPart(name.sliced(head.size(), randomCharacters)))
            continue;
        const QByteArray path = folder + '/' + name.toByteArray();
        // O_NOFOLLOW refuses symbolic links, and O_NONBLOCK keeps a FIFO with a matching name from
        // blocking the open.
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info
        {};
        // A lock taken means no run holds the file: it is a leftover.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            struct stat named
            {};
            // The name is checked again with lstat after locking, so a file put under the name in
            // between is not unlinked.
            if (::lstat(path.constData(), &named) == 0 && named.st_ino == info.st_ino &&
                named.st_dev == info.st_dev)
                ::unlink(path.constData());
        }
        ::close(fd);
    }
    ::closedir(dir);
#else
    Q_UNUSED(directory);
    Q_UNUSED(prefix);
    Q_UNUSED(suffix);
#endif
}

// Touches only the atomic flags and unlink, taking no lock, so it can run where normal cleanup
// cannot, such as a signal handler.
void Temporary::removeAllNow()
{
#ifndef Q_OS_WIN
    for (int i = 0; i < slotCount; ++i) {
        if (slotUsed[size_t(i)].load())
            ::unlink(slotNames[size_t(i)].data());
    }
#endif
}

ProtectedFile::ProtectedFile(const QString &path) : m_path(path)
{
    const QMutexLocker locker(&protectedLock);
    protectedPaths().append(m_path);
}

ProtectedFile::~ProtectedFile()
{
    if (m_path.isEmpty())
        return;
    const QMutexLocker locker(&protectedLock);
    // removeOne takes out a single entry, so two ProtectedFiles of one path each remove their own.
    protectedPaths().removeOne(m_path);
}

ProtectedFile::ProtectedFile(ProtectedFile &&other) noexcept
    : m_path(std::exchange(other.m_path, {}))
{}

ProtectedFile &ProtectedFile::operator=(ProtectedFile &&other) noexcept
{
    if (this != &other) {
        // old takes over the previous path, and its destructor unregisters it before this object
        // holds other's path.
        ProtectedFile old(std::move(*this));
        m_path = std::exchange(other.m_path, {});
    }
    return *this;
}

} // namespace OutputFile
