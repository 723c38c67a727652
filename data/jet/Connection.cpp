#include "data/jet/Connection.h"

#include "data/jet/OpenStore.h"
#include "data/store/ConnectionString.h"
#include "data/store/EnterpriseStore.h"
#include "data/store/IntegrityCheck.h"
#include "data/store/JetFunctions.h"
#include "data/store/QuorvaneError.h"
#include "data/store/StoreCache.h"
#include "data/store/StoreIdentity.h"

#include <optional>
#include <utility>

namespace {

// A file renamed over the store while it was being opened: try again.
constexpr int openAttempts = 3;

// Which file a path names at this moment, as device and inode: a rename
// over it changes this.
std::optional<std::pair<quint64, quint64>> fileAt(const std::optional<StoreIdentity> &file)
{
    if (!file)
        return std::nullopt;
    return std::pair(file->device, file->inode);
}

} // namespace

Connection::Connection(QObject *parent) : QObject(parent) {}

Connection::~Connection() = default;

void Connection::setConnectionString(const QString &connectionString)
{
    close();
    m_failure.clear();
    m_connectionString = connectionString;
}

void Connection::open()
{
    close();
    m_failure.clear();
    const ConnectionString parsed = ConnectionString::parse(m_connectionString);
    const QString provider = parsed.value(QStringLiteral("Provider"));
    if (provider.compare(jetProvider, Qt::CaseInsensitive) != 0)
        throw QuorvaneError(QStringLiteral("不支持的数据提供程序“%1”").arg(provider));
    const QString path = parsed.value(QStringLiteral("Data Source"));
    if (path.isEmpty())
        throw QuorvaneError(QStringLiteral("连接字符串中没有指定数据库文件（Data Source）"));
    const QString password = parsed.value(QStringLiteral("Jet OLEDB:Database Password"));
    m_reading = OutputFile::ProtectedFile(path);

    for (int attempt = 1;; ++attempt) {
        const std::optional<StoreIdentity> fileBefore = StoreIdentity::ofFile(path);
        auto db =
            std::make_shared<SqliteDatabase>(openEnterpriseStore(path, password, m_loadProgress));
        registerJetFunctions(db->handle());
        // No memory mapping: a program that overwrites the file in place,
        // ignoring our lock (cp over it), would turn reads of the pages it
        // cut into SIGBUS; read through SQLite's page cache they fail with
        // an error. Searches measured no slower without it.
        // What the index and the record of the check are made from: the
        // state the file was in before and after it was opened, when the
        // two agree.
        std::optional<StoreIdentity> identity = StoreIdentity::of(path, *db);
        if (!identity || !fileBefore || !identity->sameFile(*fileBefore))
            identity.reset();
        SqliteDatabase reader;
        if (!db->fileName().isEmpty()) {
            // Opened while ours holds its lock, the check's connection sees
            // the same state, provided both opened the same file.
            reader = db->openAnotherReader();
            if (fileAt(StoreIdentity::ofFile(path)) != fileAt(fileBefore) && attempt < openAttempts)
                continue;
        }
        auto check = std::make_unique<IntegrityCheck>(std::move(reader), path, identity);
        connect(check.get(), &IntegrityCheck::damaged, this, &Connection::setFailure);
        check->start();
        m_db = std::move(db);
        m_check = std::move(check);
        m_identity = identity;
        m_storePath = path;
        Q_EMIT opened();
        return;
    }
}

StoreContent Connection::storeContent() const
{
    return m_check ? m_check->content() : StoreContent();
}

void Connection::close()
{
    if (m_db)
        Q_EMIT aboutToClose();
    // Row sets still open keep their own reference and finish with it.
    m_check.reset();
    m_db.reset();
    m_identity.reset();
    m_storePath.clear();
    m_reading = {};
}

std::shared_ptr<SqliteDatabase> Connection::database()
{
    if (m_failure.isEmpty() && m_check) {
        // Known before its news has come through the event loop: the search
        // that asks now will show it.
        if (const QString damage = m_check->damage(); !damage.isEmpty())
            setFailure(damage);
    }
    if (!m_failure.isEmpty())
        throw QuorvaneError(m_failure);
    if (!m_db)
        open();
    return m_db;
}

void Connection::waitForIntegrityCheck()
{
    if (m_check) {
        // However it is learnt first, the damage is told once.
        if (const QString damage = m_check->wait(); !damage.isEmpty())
            setFailure(damage);
    }
    if (!m_failure.isEmpty())
        throw QuorvaneError(m_failure);
}

void Connection::reportFailure(const QString &message)
{
    setFailure(message);
}

void Connection::setFailure(const QString &message)
{
    if (!m_failure.isEmpty())
        return;
    m_failure = message;
    QMetaObject::invokeMethod(
        this, [this, message] { Q_EMIT damaged(message); }, Qt::QueuedConnection);
}
