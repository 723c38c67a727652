/*
 * Builds the user-facing messages about database files, each naming the file through shownPath,
 * and works out why a file could not be saved. saveFailure tries the target's folder, the name
 * length, the disk and the permissions in a fixed order, and pairs the first cause that holds with
 * the device's own error text. The helpers behind it ask the system through pathconf and statvfs;
 * on Windows only the name length is checked. notAFile asks stat what a path names without opening
 * it.
 */
#include "data/store/FileMessages.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#ifndef Q_OS_WIN
#include <QFile>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace {

// Whether the folder cannot hold a file of this name: too many bytes for a
// name, or for a path.
bool nameTooLong(const QFileInfo &target)
{
#ifndef Q_OS_WIN
    // Lengths are counted in the bytes QFile::encodeName gives, as the system counts them. With
    // UTF-8 a Chinese character takes three bytes, so 86 of them make 258 bytes and exceed a
    // 255-byte limit.
    const QByteArray folder = QFile::encodeName(target.absolutePath());
    // pathconf returns -1 when the limit is unknown or the folder cannot be asked, and 255 is used
    // then.
    long longest = ::pathconf(folder.constData(), _PC_NAME_MAX);
    if (longest <= 0)
        longest = 255;
    const QByteArray name = QFile::encodeName(target.fileName());
    // The folder, a separator and the name must stay below PATH_MAX, hence >=: PATH_MAX also
    // counts the terminating NUL.
    return name.size() > longest || folder.size() + 1 + name.size() >= PATH_MAX;
#else
    // On Windows only the name is checked, counted in UTF-16 units.
    return target.fileName().size() > 255;
#endif
}

// Whether the folder lies on a disk mounted read-only, or on one that is full.
bool onReadOnlyDisk(const QFileInfo &folder)
{
#ifndef Q_OS_WIN
    // When statvfs fails the answer is no, so a cause that cannot be checked is never claimed.
    struct statvfs disk = {};
    return ::statvfs(QFile::encodeName(folder.absoluteFilePath()).constData(), &disk) == 0 &&
           (disk.f_flag & ST_RDONLY) != 0;
#else
    Q_UNUSED(folder);
    return false;
#endif
}

bool onFullDisk(const QFileInfo &folder)
{
#ifndef Q_OS_WIN
    struct statvfs disk = {};
    // f_bavail counts the blocks free to unprivileged processes, so a disk with only reserved
    // blocks left counts as full.
    return ::statvfs(QFile::encodeName(folder.absoluteFilePath()).constData(), &disk) == 0 &&
           disk.f_bavail == 0;
#else
    Q_UNUSED(folder);
    return false;
#endif
}

} // namespace

QString FileMessages::shownPath(const QString &path)
{
    // Example: on Windows "a/b/c.db" is shown as "a\b\c.db"; elsewhere the path comes back
    // unchanged.
    return QDir::toNativeSeparators(path);
}

QString FileMessages::damaged(const QString &path, const QString &cause)
{
    if (path.isEmpty())
        return QStringLiteral("数据库已损坏：%1").arg(cause);
    // Two-argument arg() fills both places in one pass, so a path containing "%2" is not
    // overwritten by the cause.
    return QStringLiteral("数据库文件“%1”已损坏：%2").arg(shownPath(path), cause);
}

QString FileMessages::unreadable(const QString &path, const QString &cause)
{
    return QStringLiteral("无法读取数据库文件“%1”：%2").arg(shownPath(path), cause);
}

QString FileMessages::missingTable(const QString &path, const QString &table)
{
    return QStringLiteral("数据库文件“%1”中没有表“%2”").arg(shownPath(path), table);
}

QString FileMessages::accessFailed(const QString &path, const QString &cause)
{
    if (path.isEmpty())
        return QStringLiteral("访问数据库出错：%1").arg(cause);
    return QStringLiteral("访问数据库文件“%1”出错：%2").arg(shownPath(path), cause);
}

QString FileMessages::unfinishedWrite(const QString &path, const QString &log)
{
    // Recovering it means writing, and the file is not ours to write.
    return QStringLiteral("数据库文件“%1”有未完成的写入（日志文件“%2”），现在读取只能得到"
                          "一半新一半旧的数据；请让写入它的程序先完成或撤销这次写入")
        .arg(shownPath(path), shownPath(log));
}

QString FileMessages::busy(const QString &path)
{
    return QStringLiteral("数据库文件“%1”正被其他程序写入，暂时无法读取，请稍后再试")
        .arg(shownPath(path));
}

QString FileMessages::replaced(const QString &path)
{
    return QStringLiteral("数据库文件“%1”已被替换").arg(shownPath(path));
}

QString FileMessages::resultIncomplete(const QString &path)
{
    return QStringLiteral("读取数据库文件“%1”时出错，已不能保证结果完整，请重新搜索")
        .arg(shownPath(path));
}

QString FileMessages::notFound(const QString &path)
{
    return QStringLiteral("找不到数据库文件“%1”").arg(shownPath(path));
}

QString FileMessages::emptyFile(const QString &path)
{
    return QStringLiteral("数据库文件“%1”是空文件").arg(shownPath(path));
}

QString FileMessages::notADatabase(const QString &path)
{
    return QStringLiteral("文件“%1”不是数据库").arg(shownPath(path));
}

QString FileMessages::unsupportedJet3(const QString &path)
{
    return QStringLiteral("数据库文件“%1”是 Jet 3 格式（Access 97 或更早），不受支持，"
                          "请先用 Access 转换为 Access 2000 格式")
        .arg(shownPath(path));
}

QString FileMessages::unsupportedAccdb(const QString &path)
{
    return QStringLiteral("数据库文件“%1”是 Access 2007 或更新版本的格式（.accdb），不受支持")
        .arg(shownPath(path));
}

QString FileMessages::saveFailure(const QString &targetPath, const QFileDevice &file, bool opening)
{
    const QFileInfo target(targetPath);
    const QFileInfo folder(target.absolutePath());
    QString cause;
    // The first test that holds gives the cause, so a missing folder wins over any error code and
    // a long name over a read-only disk. The folder's existence and the target's and folder's
    // write permissions are asked only when opening.
    if (opening && !folder.isDir()) {
        cause = QStringLiteral("文件夹“%1”不存在").arg(shownPath(folder.absoluteFilePath()));
    } else if (nameTooLong(target)) {
        cause = QStringLiteral("文件名太长");
    } else if (onReadOnlyDisk(folder)) {
        cause = QStringLiteral("文件夹“%1”所在的磁盘是只读的")
                    .arg(shownPath(folder.absoluteFilePath()));
    } else if (file.error() == QFileDevice::ResourceError || onFullDisk(folder)) {
        cause = QStringLiteral("磁盘空间不足");
    } else if (opening && target.exists() && !target.isWritable()) {
        cause = QStringLiteral("文件是只读的，没有写入权限");
    } else if (file.error() == QFileDevice::PermissionsError || (opening && !folder.isWritable())) {
        cause =
            QStringLiteral("没有写入文件夹“%1”的权限").arg(shownPath(folder.absoluteFilePath()));
    } else {
        // When no test above holds, the cause says only whether creating or writing failed.
        cause = opening ? QStringLiteral("无法创建文件") : QStringLiteral("写入失败");
    }
    // Example: "磁盘空间不足（No space left on device）", with the device's own text in full-width
    // parentheses.
    return QStringLiteral("%1（%2）").arg(cause, file.errorString());
}

QString FileMessages::cannotSave(const QSaveFile &file, bool opening)
{
    // The path shown and the path probed are both the save file's own name.
    return QStringLiteral("无法保存文件“%1”：%2")
        .arg(shownPath(file.fileName()), saveFailure(file.fileName(), file, opening));
}

QString FileMessages::notAFile(const QString &path)
{
#ifndef Q_OS_WIN
    struct stat info
    {};
    // stat follows links, so a link to a regular file counts as a file. An empty path, a failed
    // stat (nothing there) or a regular file all give an empty string, meaning nothing to report.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0 ||
        S_ISREG(info.st_mode))
        return {};
    // Each file type has its own words; a type that none of these tests match is called a special
    // file.
    if (S_ISDIR(info.st_mode))
        return QStringLiteral("一个目录");
    if (S_ISFIFO(info.st_mode))
        return QStringLiteral("一个命名管道（FIFO）");
    if (S_ISCHR(info.st_mode))
        return QStringLiteral("一个字符设备");
    if (S_ISBLK(info.st_mode))
        return QStringLiteral("一个块设备");
    if (S_ISSOCK(info.st_mode))
        return QStringLiteral("一个套接字");
    return QStringLiteral("一个特殊文件");
#else
    // On Windows only a directory is told apart; anything else reads as a file.
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("一个目录");
    return {};
#endif
}

QString FileMessages::isDatabaseBeingRead(const QString &database)
{
    return QStringLiteral("它就是正在读取的数据库文件“%1”").arg(shownPath(database));
}

QString FileMessages::isProgramDatabase()
{
    return QStringLiteral("它就是本程序的数据库文件");
}

QString FileMessages::cannotIndexChanging(const QString &path)
{
    return QStringLiteral("数据库文件“%1”正在改变或处于 WAL 模式，无法为它建立搜索索引")
        .arg(shownPath(path));
}

QString FileMessages::cannotIndexTable(const QString &path, const QString &table)
{
    return QStringLiteral("数据库文件“%1”中的表“%2”不能建立搜索索引（它不是一张有行号、"
                          "含全部搜索列的表）")
        .arg(shownPath(path), table);
}

QString FileMessages::notADatabaseFile(const QString &path, const QString &kind)
{
    return QStringLiteral("“%1”不是数据库文件，而是%2").arg(shownPath(path), kind);
}

QString FileMessages::cannotWriteOver(const QString &path, const QString &cause)
{
    return QStringLiteral("不能写入文件“%1”：%2").arg(shownPath(path), cause);
}

QString FileMessages::jetDamaged(const QString &path, JetDamage cause, const QString &table,
                                 quint32 page)
{
    // The causes tied to a table or a page take them from the arguments. The others ignore them,
    // which is why both have defaults.
    switch (cause) {
    case JetDamage::HeaderIncomplete:
        return damaged(path, QStringLiteral("文件头不完整"));
    case JetDamage::Truncated:
        return damaged(path, QStringLiteral("文件被截断"));
    case JetDamage::HeaderInvalid:
        return damaged(path, QStringLiteral("文件头无效"));
    case JetDamage::Unrecognized:
        return damaged(path, QStringLiteral("无法识别文件结构"));
    case JetDamage::Catalog:
        return damaged(path, QStringLiteral("无法读取表目录"));
    case JetDamage::TableDefinition:
        return damaged(path, QStringLiteral("无法读取表“%1”的定义").arg(table));
    case JetDamage::UsageMap:
        return damaged(path, QStringLiteral("无法读取表“%1”的页使用表").arg(table));
    case JetDamage::TooManyColumns:
        return damaged(path, QStringLiteral("表“%1”的列数超出格式的上限").arg(table));
    case JetDamage::PagePastEnd:
        return damaged(path, QStringLiteral("第 %1 页超出文件末尾，文件可能被截断").arg(page));
    case JetDamage::Page:
        return damaged(path, QStringLiteral("第 %1 页无法读取").arg(page));
    case JetDamage::Row:
        return damaged(path, QStringLiteral("第 %1 页上的行数据无效").arg(page));
    case JetDamage::ForeignPage:
        // The page number fills %1 first, then the table fills %2.
        return damaged(path, QStringLiteral("第 %1 页不是表“%2”的数据页").arg(page).arg(table));
    case JetDamage::LongValue:
        return damaged(path, QStringLiteral("第 %1 页上的长文本无法读取").arg(page));
    case JetDamage::ValueOutOfRange:
        return damaged(path, QStringLiteral("第 %1 页上的值超出其类型的范围").arg(page));
    case JetDamage::ReaderOutput:
        return damaged(path, QStringLiteral("读取程序的输出无效"));
    case JetDamage::ReaderExited:
        return damaged(path, QStringLiteral("读取程序异常退出"));
    case JetDamage::ReaderHung:
        return damaged(path, QStringLiteral("读取超时，读取程序无响应"));
    }
    // Every enumerator returns above; this tells the compiler that control never reaches the end.
    Q_UNREACHABLE();
}

QString FileMessages::jetRowCountDiffers(const QString &path, const QString &table, qint64 claimed,
                                         qint64 found)
{
    // Example: table "外商" claimed 100 rows and 98 were found gives "表“外商”的定义记有 100 行，实际读出 98 行",
    // wrapped by damaged().
    return damaged(path, QStringLiteral("表“%1”的定义记有 %2 行，实际读出 %3 行")
                             .arg(table)
                             .arg(claimed)
                             .arg(found));
}

QString FileMessages::missingSearchColumns(const QString &path, const QString &table,
                                           const QStringList &columns)
{
    QStringList quoted;
    for (const QString &column : columns)
        quoted << QStringLiteral("“%1”").arg(column);
    return QStringLiteral("数据库文件“%1”中的表“%2”缺少搜索所需的列%3")
        .arg(shownPath(path), table, quoted.join(QStringLiteral("、")));
}

QString FileMessages::wrongPassword(const QString &path)
{
    return QStringLiteral("无法打开数据库文件“%1”：密码不正确").arg(shownPath(path));
}

QString FileMessages::jetReaderMissing(const QString &path)
{
    return QStringLiteral("找不到读取 Jet 数据库的辅助程序“quorvane-jet-reader”，"
                          "无法打开数据库文件“%1”")
        .arg(shownPath(path));
}

QString FileMessages::jetReaderNotStarted(const QString &reader, const QString &path,
                                          const QString &cause)
{
    return QStringLiteral("无法启动辅助程序“%1”读取数据库文件“%2”：%3")
        .arg(shownPath(reader), shownPath(path), cause);
}

QString FileMessages::readCancelled(const QString &path)
{
    return QStringLiteral("已取消读取数据库文件“%1”").arg(shownPath(path));
}

QString FileMessages::readNotSaved(const QString &path, const QString &cause)
{
    return QStringLiteral("无法保存从数据库文件“%1”读出的数据：%2").arg(shownPath(path), cause);
}

QString FileMessages::alreadyConverted(const QString &path)
{
    return QStringLiteral("数据库文件“%1”已经是本程序的格式，无需转换").arg(shownPath(path));
}

QString FileMessages::notJet4(const QString &path)
{
    return QStringLiteral("文件“%1”不是 Jet 4.0 数据库").arg(shownPath(path));
}

QString FileMessages::targetFolderMissing(const QString &folder)
{
    return QStringLiteral("目标目录“%1”不存在").arg(shownPath(folder));
}

QString FileMessages::cannotSetPermissions(const QString &path)
{
    return QStringLiteral("无法设置文件“%1”的权限").arg(shownPath(path));
}

QString FileMessages::cannotWriteTarget(const QString &path)
{
    return QStringLiteral("无法写入目标文件“%1”").arg(shownPath(path));
}
