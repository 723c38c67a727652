/*
 * Builds a store's search index, and optionally each column's ranks, and writes them to files that
 * record the store's content identity. writeStoreIndex serves convert, and runIndexCommand serves
 * the index subcommand. Both open the store through CommandLine::openStore, whose wait for the
 * integrity check lets contentOf read the identity. writeIndex then builds the image and writes
 * it. Every failure reaches the caller as a QuorvaneError carrying a Chinese message.
 */
#include "tools/cli/Commands.h"

#include "data/jet/Connection.h"
#include "data/search/ColumnRanks.h"
#include "data/search/IndexBuilder.h"
#include "data/search/IndexImage.h"
#include "data/search/RanksFile.h"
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

namespace {

// The store's identity with its content, which every file made from it records.
StoreIdentity contentOf(const Connection &connection, const QString &storePath)
{
    // Read by the check the opening waited for.
    const std::optional<StoreIdentity> identity = connection.storeContent().wait();
    // When the check yields no identity, indexing is refused with
    // FileMessages::cannotIndexChanging for this path.
    if (!identity)
        throw QuorvaneError(FileMessages::cannotIndexChanging(storePath));
    return *identity;
}

// Makes the folder of target, never a database being read nor a device at
// its name; the reason why it cannot be written, or "".
QString prepareTarget(const QString &target, const QString &storePath)
{
    // The store's path is passed as the one to protect, so a target naming the store itself is
    // handled by OutputFile::check before any folder is made.
    OutputFile::check(target, {storePath});
    // An empty target means no cache path was available. The message asks for --output or
    // --beside.
    if (target.isEmpty())
        return QStringLiteral("系统没有指定缓存文件夹，请用 --output 或 --beside 指定位置");
    // mkpath also succeeds when the folder already exists, so only a folder that cannot be made
    // fails here.
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        return QStringLiteral("文件夹“%1”不存在，也无法建立")
            .arg(FileMessages::shownPath(QFileInfo(target).absolutePath()));
    return {};
}

void writeIndex(Connection &connection, const QString &storePath, const QString &target)
{
    const StoreIdentity identity = contentOf(connection, storePath);
    std::shared_ptr<const IndexImage> image;
    // A QuorvaneError passes through unchanged. Running out of memory gets its own message, and
    // any other standard exception becomes the cannot-index-table message. bad_alloc has to be
    // caught before std::exception, from which it derives.
    try {
        image = IndexBuilder::build(connection.database(), identity);
    } catch (const QuorvaneError &) {
        throw;
    } catch (const std::bad_alloc &) {
        throw QuorvaneError(QStringLiteral("内存不足，无法建立搜索索引"));
    } catch (const std::exception &) {
        throw QuorvaneError(FileMessages::cannotIndexTable(storePath, EnterpriseTable::name));
    }
    // The target is prepared only after the image is built, so a failed build creates no folder.
    QString failure = prepareTarget(target, storePath);
    // Both a preparation failure and a failed write, whose reason write stores into failure, end
    // in one message naming the target.
    if (!failure.isEmpty() || !image->write(target, &failure))
        throw QuorvaneError(QStringLiteral("无法写入搜索索引文件“%1”：%2")
                                .arg(FileMessages::shownPath(target), failure));
}

// Computes the ranks of every column of the table and writes them beside
// the store or to the user's cache, under the names the program looks for
// (StoreCache); returns the files written.
QStringList writeRanks(Connection &connection, const QString &storePath, bool beside)
{
    const StoreIdentity identity = contentOf(connection, storePath);
    QStringList written;
    // Columns are written one file at a time. The first failure throws, and files already written
    // for earlier columns remain.
    for (const QString &column : EnterpriseTable::columns()) {
        const std::shared_ptr<const ColumnRanks> ranks =
            ColumnRanks::compute(*connection.database(), EnterpriseTable::name, column);
        const QString target = beside ? StoreCache::ranksBeside(storePath, column)
                                      : StoreCache::cachedRanks(storePath, column);
        QString failure = prepareTarget(target, storePath);
        if (!failure.isEmpty() || !RanksFile::write(target, identity, *ranks, &failure))
            throw QuorvaneError(QStringLiteral("无法写入“%1”列的排序文件“%2”：%3")
                                    .arg(column, FileMessages::shownPath(target), failure));
        written << target;
    }
    return written;
}

} // namespace

QString writeStoreIndex(const QString &storePath, const QString &output)
{
    Connection connection;
    CommandLine::openStore(connection, storePath);
    // An empty output means the user's cache, as convert passes it.
    const QString target = output.isEmpty() ? StoreCache::cachedIndex(storePath) : output;
    writeIndex(connection, storePath, target);
    return target;
}

int runIndexCommand(const QStringList &arguments)
{
    CommandLine command(
        QStringLiteral("index"),
        QStringLiteral(
            "Build the search index of a store and write it, so that the program and the "
            "search command answer at once from the first search; with --ranks, the order of "
            "every column too, so that every sort is instant. By default they go to the "
            "user's cache; --beside writes them beside the store (STORE.quorvane-index, "
            "STORE.*.quorvane-ranks), to ship with a store installed read-only, where the "
            "program looks first; --output names another file for the index."));
    QCommandLineParser &parser = command.parser();
    parser.addPositionalArgument(QStringLiteral("store"),
                                 QStringLiteral("the database (default: the program's own)"));
    const QCommandLineOption output(QStringList{QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("the index file to write"),
                                    QStringLiteral("file"));
    const QCommandLineOption beside(QStringLiteral("beside"),
                                    QStringLiteral("write beside the store, not to the cache"));
    const QCommandLineOption ranks(QStringLiteral("ranks"),
                                   QStringLiteral("write the ranks of every column as well"));
    parser.addOptions({output, beside, ranks});
    if (const std::optional<int> done = command.parse(arguments, CommandLine::Positionals::Allowed))
        return *done;
    const QStringList stores = parser.positionalArguments();
    // No store names the program's own database, and more than one is a usage error.
    if (stores.size() > 1)
        return command.usageError(QStringLiteral("expected one STORE"));
    // The two options would name the place twice, so they exclude each other.
    if (parser.isSet(output) && parser.isSet(beside))
        return command.usageError(QStringLiteral("--output and --beside both name the place"));
    const QString store = stores.isEmpty() ? DatabaseLocation::databasePath() : stores.first();
    try {
        Connection connection;
        CommandLine::openStore(connection, store);
        // --beside is tested first, then --output, and the cache is the fallback. Since both
        // cannot be set, the order only decides which of the three applies.
        const QString target = parser.isSet(beside)   ? StoreCache::indexBeside(store)
                               : parser.isSet(output) ? parser.value(output)
                                                      : StoreCache::cachedIndex(store);
        // The index is written before the ranks, so a ranks failure still leaves the index file in
        // place, though the command then returns the failure status.
        writeIndex(connection, store, target);
        command.note() << "index written to " << QDir::toNativeSeparators(target) << '\n';
        if (parser.isSet(ranks)) {
            // The ranks follow --beside only. With --output, or with neither option, they go to
            // the user's cache.
            const QStringList files = writeRanks(connection, store, parser.isSet(beside));
            // Only the folder of the first ranks file is named in the note, with the count of
            // files written.
            command.note() << "ranks of " << files.size() << " columns written to "
                           << QDir::toNativeSeparators(QFileInfo(files.first()).absolutePath())
                           << '\n';
        }
    } catch (const QuorvaneError &error) {
        return command.failure(error);
    }
    return ExitSuccess;
}
