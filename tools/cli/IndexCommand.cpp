#include "tools/cli/Commands.h"

#include "data/jet/Connection.h"
#include "data/search/IndexBuilder.h"
#include "data/search/IndexImage.h"
#include "data/store/DatabaseLocation.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/FileMessages.h"
#include "data/store/OutputFile.h"
#include "data/store/QuorvaneError.h"
#include "data/store/StoreCache.h"
#include "tools/cli/CommandLine.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <new>
#include <optional>

QString writeStoreIndex(const QString &storePath, const QString &output)
{
    Connection connection;
    CommandLine::openStore(connection, storePath);
    // The file records the store's content, read by the check just waited for.
    const std::optional<StoreIdentity> identity = connection.storeContent().wait();
    if (!identity)
        throw QuorvaneError(FileMessages::cannotIndexChanging(storePath));
    std::shared_ptr<const IndexImage> image;
    try {
        image = IndexBuilder::build(connection.database(), identity);
    } catch (const QuorvaneError &) {
        throw;
    } catch (const std::bad_alloc &) {
        throw QuorvaneError(QStringLiteral("内存不足，无法建立搜索索引"));
    } catch (const std::exception &) {
        throw QuorvaneError(FileMessages::cannotIndexTable(storePath, EnterpriseTable::name));
    }
    const QString target = output.isEmpty() ? StoreCache::cachedIndex(storePath) : output;
    // Never over the store it is made from, any database being read, or a device.
    OutputFile::check(target, {storePath});
    QString failure;
    if (target.isEmpty())
        failure = QStringLiteral("系统没有指定缓存文件夹，请用 --output 指定文件");
    else if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        failure = QStringLiteral("文件夹“%1”不存在，也无法建立")
                      .arg(FileMessages::shownPath(QFileInfo(target).absolutePath()));
    if (!failure.isEmpty() || !image->write(target, &failure))
        throw QuorvaneError(QStringLiteral("无法写入搜索索引文件“%1”：%2")
                                .arg(FileMessages::shownPath(target), failure));
    return target;
}

int runIndexCommand(const QStringList &arguments)
{
    CommandLine command(
        QStringLiteral("index"),
        QStringLiteral("Build the search index of a store and write it, so that the program "
                       "and the search command answer at once from the first search. By "
                       "default it goes to the user's cache; --output names another file, "
                       "for instance STORE.quorvane-index to ship beside a store installed "
                       "read-only, where the program looks first."));
    QCommandLineParser &parser = command.parser();
    parser.addPositionalArgument(QStringLiteral("store"),
                                 QStringLiteral("the database (default: the program's own)"));
    const QCommandLineOption output(QStringList{QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("the index file to write"),
                                    QStringLiteral("file"));
    parser.addOption(output);
    if (const std::optional<int> done = command.parse(arguments, CommandLine::Positionals::Allowed))
        return *done;
    const QStringList stores = parser.positionalArguments();
    if (stores.size() > 1)
        return command.usageError(QStringLiteral("expected one STORE"));
    const QString store = stores.isEmpty() ? DatabaseLocation::databasePath() : stores.first();
    try {
        const QString written = writeStoreIndex(store, parser.value(output));
        command.note() << "index written to " << QDir::toNativeSeparators(written) << '\n';
    } catch (const QuorvaneError &error) {
        return command.failure(error);
    }
    return ExitSuccess;
}
