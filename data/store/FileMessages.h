#pragma once

#include <QString>

class QSaveFile;

// The messages about database files, in one place so that every way of
// opening, reading or converting a file names it and its trouble alike.
namespace FileMessages {

// The path as the user's system writes it.
QString shownPath(const QString &path);

// A database held in memory has no path; damaged() and accessFailed() then
// leave out the file rather than name an empty one.

// "数据库文件“…”已损坏：cause", or "数据库已损坏：cause" without a path.
QString damaged(const QString &path, const QString &cause);
// "无法读取数据库文件“…”：cause"
QString unreadable(const QString &path, const QString &cause);
// "数据库文件“…”中没有表“table”"
QString missingTable(const QString &path, const QString &table);
// "访问数据库文件“…”出错：cause", or "访问数据库出错：cause" without a path,
// for failures of the system rather than the file.
QString accessFailed(const QString &path, const QString &cause);
// "数据库文件“…”有未完成的写入（日志文件“log”）…": a writer died in the
// middle of a transaction, and reading now would give a half-applied state.
QString unfinishedWrite(const QString &path, const QString &log);
// "数据库文件“…”正被其他程序写入…", when a writer holds the file too long.
QString busy(const QString &path);
// "数据库文件“…”已被替换": another file took the path of the one being read.
QString replaced(const QString &path);
// "读取数据库文件“…”时出错，已不能保证结果完整…": a result's rows can no
// longer be read from the state of the file the search saw.
QString resultIncomplete(const QString &path);

// Why a file of a kind that cannot be read is not opened, by its first bytes:
// "找不到数据库文件“…”"
QString notFound(const QString &path);
// "数据库文件“…”是空文件"
QString emptyFile(const QString &path);
// "文件“…”不是数据库"
QString notADatabase(const QString &path);
// "数据库文件“…”是 Jet 3 格式（Access 97 或更早），不受支持…"
QString unsupportedJet3(const QString &path);
// "数据库文件“…”是 Access 2007 或更新版本的格式（.accdb），不受支持"
QString unsupportedAccdb(const QString &path);

// What the path names when it is neither a regular file nor missing:
// "一个目录", "一个命名管道（FIFO）", "一个字符设备" and so on; empty for a
// regular file or nothing. Links are followed.
QString notAFile(const QString &path);
// "“…”不是数据库文件，而是一个目录", for a source that is not a file.
QString notADatabaseFile(const QString &path, const QString &kind);
// "不能写入文件“…”：cause", for an output target that must not be written.
QString cannotWriteOver(const QString &path, const QString &cause);

// Why a file written through QSaveFile could not be opened (opening) or
// written out, in the user's terms: the folder is missing, the file is
// read-only, there is no permission for the folder, the disk is full. The
// system's own words follow the cause: "cause（…）". Every writer of a file
// through QSaveFile tells its failure by this one rule.
QString saveFailure(const QSaveFile &file, bool opening);
// "无法保存文件“…”：" and the saveFailure().
QString cannotSave(const QSaveFile &file, bool opening);

} // namespace FileMessages
