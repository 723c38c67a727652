#include "data/store/FileMessages.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#ifndef Q_OS_WIN
#include <QFile>
#include <sys/stat.h>
#endif

QString FileMessages::shownPath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString FileMessages::damaged(const QString &path, const QString &cause)
{
    if (path.isEmpty())
        return QStringLiteral("数据库已损坏：%1").arg(cause);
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

QString FileMessages::saveFailure(const QSaveFile &file, bool opening)
{
    const QFileInfo target(file.fileName());
    const QFileInfo folder(target.absolutePath());
    QString cause;
    if (opening && !folder.isDir()) {
        cause = QStringLiteral("文件夹“%1”不存在").arg(shownPath(folder.absoluteFilePath()));
    } else if (file.error() == QFileDevice::ResourceError) {
        cause = QStringLiteral("磁盘空间不足");
    } else if (opening && target.exists() && !target.isWritable()) {
        cause = QStringLiteral("文件是只读的，没有写入权限");
    } else if (file.error() == QFileDevice::PermissionsError || (opening && !folder.isWritable())) {
        cause =
            QStringLiteral("没有写入文件夹“%1”的权限").arg(shownPath(folder.absoluteFilePath()));
    } else {
        cause = opening ? QStringLiteral("无法创建文件") : QStringLiteral("写入失败，磁盘可能已满");
    }
    return QStringLiteral("%1（%2）").arg(cause, file.errorString());
}

QString FileMessages::cannotSave(const QSaveFile &file, bool opening)
{
    return QStringLiteral("无法保存文件“%1”：%2")
        .arg(shownPath(file.fileName()), saveFailure(file, opening));
}

QString FileMessages::notAFile(const QString &path)
{
#ifndef Q_OS_WIN
    struct stat info
    {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0 ||
        S_ISREG(info.st_mode))
        return {};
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
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("一个目录");
    return {};
#endif
}

QString FileMessages::notADatabaseFile(const QString &path, const QString &kind)
{
    return QStringLiteral("“%1”不是数据库文件，而是%2").arg(shownPath(path), kind);
}

QString FileMessages::cannotWriteOver(const QString &path, const QString &cause)
{
    return QStringLiteral("不能写入文件“%1”：%2").arg(shownPath(path), cause);
}
