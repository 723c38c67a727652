/*
 * Builds the Chinese error texts shown to the user about a database file, each with the path in
 * the platform's native separators.
 */
#include "data/FileMessages.h"

#include <QDir>

QString FileMessages::shownPath(const QString &path)
{
    // On Windows, slashes become backslashes; elsewhere the path is unchanged.
    return QDir::toNativeSeparators(path);
}

QString FileMessages::damaged(const QString &path, const QString &cause)
{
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
    return QStringLiteral("访问数据库文件“%1”出错：%2").arg(shownPath(path), cause);
}
