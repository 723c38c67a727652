#pragma once

#include <QString>
#include <QStringList>

class QFileDevice;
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
// Causes for cannotWriteOver: "它就是正在读取的数据库文件“…”", and "它就是本
// 程序的数据库文件".
QString isDatabaseBeingRead(const QString &database);
QString isProgramDatabase();
// Why no search index file can be made of a store: "数据库文件“…”正在改变或
// 处于 WAL 模式，无法为它建立搜索索引", and "数据库文件“…”中的表“table”不能
// 建立搜索索引（它不是一张有行号、含全部搜索列的表）".
QString cannotIndexChanging(const QString &path);
QString cannotIndexTable(const QString &path, const QString &table);

// ---- Jet 4.0 files: reading and converting them ----

// What is wrong with a damaged Jet file: found by the program in the header
// or by the reader in the pages, or the reader itself failing on the file.
enum class JetDamage {
    HeaderIncomplete, // 文件头不完整
    Truncated,        // 文件被截断
    HeaderInvalid,    // 文件头无效
    Unrecognized,     // 无法识别文件结构
    Catalog,          // 无法读取表目录
    TableDefinition,  // 无法读取表“table”的定义
    UsageMap,         // 无法读取表“table”的页使用表
    TooManyColumns,   // 表“table”的列数超出格式的上限
    PagePastEnd,      // 第 page 页超出文件末尾，文件可能被截断
    Page,             // 第 page 页无法读取
    Row,              // 第 page 页上的行数据无效
    ForeignPage,      // 第 page 页不是表“table”的数据页
    LongValue,        // 第 page 页上的长文本无法读取
    ValueOutOfRange,  // 第 page 页上的值超出其类型的范围
    ReaderOutput,     // 读取程序的输出无效
    ReaderExited,     // 读取程序异常退出
    ReaderHung,       // 读取超时，读取程序无响应
};
// damaged() with the cause's words, the table and page put in where they
// name one.
QString jetDamaged(const QString &path, JetDamage cause, const QString &table = QString(),
                   quint32 page = 0);
// damaged(): "表“table”的定义记有 claimed 行，实际读出 found 行"
QString jetRowCountDiffers(const QString &path, const QString &table, qint64 claimed, qint64 found);
// "数据库文件“…”中的表“table”缺少搜索所需的列“a”、“b”": a sound file,
// but not one with the program's table in it.
QString missingSearchColumns(const QString &path, const QString &table, const QStringList &columns);
// "无法打开数据库文件“…”：密码不正确"
QString wrongPassword(const QString &path);
// "找不到读取 Jet 数据库的辅助程序“quorvane-jet-reader”，无法打开数据库文件“…”"
QString jetReaderMissing(const QString &path);
// "无法启动辅助程序“reader”读取数据库文件“…”：cause"
QString jetReaderNotStarted(const QString &reader, const QString &path, const QString &cause);
// "已取消读取数据库文件“…”"
QString readCancelled(const QString &path);
// "无法保存从数据库文件“…”读出的数据：cause", when the copy being made fails.
QString readNotSaved(const QString &path, const QString &cause);
// For a conversion: "数据库文件“…”已经是本程序的格式，无需转换",
// "文件“…”不是 Jet 4.0 数据库", "目标目录“…”不存在",
// "无法设置文件“…”的权限" and "无法写入目标文件“…”".
QString alreadyConverted(const QString &path);
QString notJet4(const QString &path);
QString targetFolderMissing(const QString &folder);
QString cannotSetPermissions(const QString &path);
QString cannotWriteTarget(const QString &path);

// Why the file target, written through file (a QSaveFile, or a temporary
// file that takes its name at the end), could not be opened (opening) or
// written out, in the user's terms: the folder is missing, the name is too
// long, the disk is read-only or full, the file is read-only, there is no
// permission for the folder. The
// system's own words follow the cause: "cause（…）". Every writer of a file
// tells its failure by this one rule.
QString saveFailure(const QString &target, const QFileDevice &file, bool opening);
// "无法保存文件“…”：" and the saveFailure().
QString cannotSave(const QSaveFile &file, bool opening);

} // namespace FileMessages
