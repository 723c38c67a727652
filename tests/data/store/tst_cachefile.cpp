// The container of the cache's files: what is written is read back, whether
// laid out in memory or streamed; every byte of a file is vouched for, so a
// file with any one byte changed is not read; a file of another kind,
// version or state of the store is not read (its content once known), but
// one of a copy of the store is (the same bytes elsewhere, at another time); and
// anything but a regular file at the name is refused at once, without
// waiting on it.

#include "data/store/CacheFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <string>

#include <sys/stat.h>

#include "TestFiles.h"

namespace {

constexpr CacheFile::Kind testKind{{'Q', 'V', 'T', 'E', 'S', 'T', '\r', '\n'}, 3};

StoreIdentity testIdentity()
{
    StoreIdentity identity;
    identity.size = 4096;
    identity.modifiedNs = 1700000000123456789;
    identity.inode = 77;
    identity.kind = StoreIdentity::SqliteStore;
    identity.changeCounter = 5;
    identity.content = 0xC0FFEE;
    return identity;
}

// A layout whose length is no multiple of 8, and parts of uneven sizes
// (padding after most), one of them empty, one given in two pieces.
const QByteArray sampleLayout("layout of eleven");
const std::string first = "abc";
const std::vector<quint64> second{1, 2, 3};
const std::string third = "the last part, which ends the file";

std::vector<std::vector<std::span<const char>>> sampleParts()
{
    return {{{first.data(), first.size()}},
            {},
            {CacheFile::bytesOf(second), {first.data(), 1}},
            {{third.data(), third.size()}}};
}

QByteArray joined(const std::vector<std::span<const char>> &pieces)
{
    QByteArray bytes;
    for (const std::span<const char> piece : pieces)
        bytes.append(piece.data(), qsizetype(piece.size()));
    return bytes;
}

// Whether the file at path reads back as the sample, every part whole.
bool readsBack(const QString &path, const CacheFile::Kind &kind, const StoreIdentity &identity)
{
    CacheFile::Reader file;
    if (!file.open(path, kind, identity) || file.head().layout != sampleLayout)
        return false;
    const auto parts = sampleParts();
    if (file.head().parts.size() != parts.size())
        return false;
    for (size_t p = 0; p < parts.size(); ++p) {
        QByteArray bytes(joined(parts[p]).size(), '\0');
        const std::span<char> into[] = {{bytes.data(), size_t(bytes.size())}};
        if (!file.read(p, into) || bytes != joined(parts[p]))
            return false;
    }
    return true;
}

// Whether image, a whole file in memory, checks out as the sample: its head
// and every part.
bool imageHolds(const QByteArray &image)
{
    const std::optional<CacheFile::Head> head = CacheFile::check(
        {image.constData(), size_t(image.size())}, quint64(image.size()), testKind, testIdentity());
    if (!head)
        return false;
    for (const CacheFile::Part &part : head->parts) {
        if (!CacheFile::holds(image.constData(), *head, part))
            return false;
    }
    return true;
}

} // namespace

class TestCacheFile final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void writtenAndReadBack();
    void everyByteVouchedFor();
    void notThisFile_data();
    void notThisFile();
    void contentNotYetKnown();
    void copiedStore_data();
    void copiedStore();
    void stoppedWrite_data();
    void stoppedWrite();
    void notARegularFile_data();
    void notARegularFile();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

void TestCacheFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("sample"));
    const auto parts = sampleParts();
    QVERIFY(CacheFile::write(m_path, testKind, testIdentity(), sampleLayout, parts));
}

// Streamed to the file, or laid out in memory part by part and written
// whole (as the index is), the bytes are the same and read back.
void TestCacheFile::writtenAndReadBack()
{
    QVERIFY(readsBack(m_path, testKind, testIdentity()));

    const auto parts = sampleParts();
    std::vector<quint64> sizes;
    for (const auto &pieces : parts)
        sizes.push_back(quint64(joined(pieces).size()));
    CacheFile::Head head = CacheFile::place(sampleLayout, sizes);
    QByteArray image(qsizetype(head.fileBytes), '\x55');
    for (size_t p = 0; p < parts.size(); ++p)
        CacheFile::fill(image.data(), head, p, joined(parts[p]).constData());
    CacheFile::seal(head, testKind, testIdentity(), image.data());
    QCOMPARE(image, readAll(m_path));
    QVERIFY(imageHolds(image));

    const QString copy = m_dir->filePath(QStringLiteral("copy"));
    QVERIFY(CacheFile::write(copy, {image.constData(), size_t(image.size())}));
    QVERIFY(readsBack(copy, testKind, testIdentity()));
    QCOMPARE(readAll(copy), image);
}

// The head's checksum, a part's, or padding that must be zero: whichever
// byte is changed, the file is not read, from disk or in place.
void TestCacheFile::everyByteVouchedFor()
{
    const QByteArray good = readAll(m_path);
    QVERIFY(good.size() > 200);
    for (qsizetype at = 0; at < good.size(); ++at) {
        QByteArray spoiled = good;
        spoiled[at] = char(spoiled[at] ^ 0x01);
        writeAll(m_path, spoiled);
        QVERIFY2(!readsBack(m_path, testKind, testIdentity()), qPrintable(QString::number(at)));
        QVERIFY2(!imageHolds(spoiled), qPrintable(QString::number(at)));
    }
}

using Spoil = std::function<void(QByteArray &file, CacheFile::Kind &kind, StoreIdentity &identity)>;
Q_DECLARE_METATYPE(Spoil)

void TestCacheFile::notThisFile_data()
{
    QTest::addColumn<Spoil>("spoil");
    QTest::newRow("another kind") << Spoil(
        [](QByteArray &, CacheFile::Kind &kind, StoreIdentity &) { kind.magic[4] = 'X'; });
    QTest::newRow("another version")
        << Spoil([](QByteArray &, CacheFile::Kind &kind, StoreIdentity &) { ++kind.version; });
    QTest::newRow("another state of the store") << Spoil(
        [](QByteArray &, CacheFile::Kind &, StoreIdentity &identity) { ++identity.changeCounter; });
    QTest::newRow("another size of the store")
        << Spoil([](QByteArray &, CacheFile::Kind &, StoreIdentity &identity) { ++identity.size; });
    QTest::newRow("another kind of store")
        << Spoil([](QByteArray &, CacheFile::Kind &, StoreIdentity &identity) {
               identity.kind = StoreIdentity::JetFile;
           });
    QTest::newRow("another content of the store") << Spoil(
        [](QByteArray &, CacheFile::Kind &, StoreIdentity &identity) { ++identity.content; });
    QTest::newRow("cut short") << Spoil(
        [](QByteArray &file, CacheFile::Kind &, StoreIdentity &) { file.chop(1); });
    QTest::newRow("a byte more") << Spoil(
        [](QByteArray &file, CacheFile::Kind &, StoreIdentity &) { file.append('\0'); });
    QTest::newRow("head only") << Spoil(
        [](QByteArray &file, CacheFile::Kind &, StoreIdentity &) { file.truncate(88); });
    QTest::newRow("empty") << Spoil(
        [](QByteArray &file, CacheFile::Kind &, StoreIdentity &) { file.clear(); });
}

void TestCacheFile::notThisFile()
{
    QFETCH(Spoil, spoil);
    QByteArray bytes = readAll(m_path);
    CacheFile::Kind kind = testKind;
    StoreIdentity identity = testIdentity();
    spoil(bytes, kind, identity);
    writeAll(m_path, bytes);
    QVERIFY(!readsBack(m_path, kind, identity));
}

// Until the store's content is read, a file is taken on the rest of the
// identity, and tells which content it was made from.
void TestCacheFile::contentNotYetKnown()
{
    StoreIdentity opened = testIdentity();
    opened.content = 0;
    QVERIFY(readsBack(m_path, testKind, opened));
    CacheFile::Reader file;
    QVERIFY(file.open(m_path, testKind, opened));
    QCOMPARE(file.head().madeFrom, testIdentity());
    ++opened.changeCounter;
    QVERIFY(!readsBack(m_path, testKind, opened));
}

using Move = std::function<void(StoreIdentity &identity)>;
Q_DECLARE_METATYPE(Move)

void TestCacheFile::copiedStore_data()
{
    QTest::addColumn<Move>("move");
    QTest::newRow("another inode") << Move([](StoreIdentity &identity) { identity.inode += 1000; });
    QTest::newRow("another device") << Move([](StoreIdentity &identity) { ++identity.device; });
    QTest::newRow("another time") << Move(
        [](StoreIdentity &identity) { identity.modifiedNs -= 86400'000000000; });
    QTest::newRow("all three, as an installer copies") << Move([](StoreIdentity &identity) {
        identity.inode = 4242;
        identity.device = 9;
        identity.modifiedNs = 1800000000000000000;
    });
}

// A file stands for what the store holds, not where it lies: a copy of the
// store (another inode, device or time, the same bytes) reads it, before
// its content is known and after.
void TestCacheFile::copiedStore()
{
    QFETCH(Move, move);
    StoreIdentity copy = testIdentity();
    move(copy);
    QVERIFY(readsBack(m_path, testKind, copy));
    copy.content = 0;
    QVERIFY(readsBack(m_path, testKind, copy));
}

void TestCacheFile::stoppedWrite_data()
{
    QTest::addColumn<bool>("fromParts");
    QTest::addColumn<bool>("older");
    QTest::newRow("laid out in memory, a new name") << false << false;
    QTest::newRow("laid out in memory, over an older file") << false << true;
    QTest::newRow("from parts, a new name") << true << false;
    QTest::newRow("from parts, over an older file") << true << true;
}

// A write stopped (the program closing) leaves the name as it was, the
// older file whole or nothing, and no temporary file beside it.
void TestCacheFile::stoppedWrite()
{
    QFETCH(bool, fromParts);
    QFETCH(bool, older);
    const QByteArray image = readAll(m_path);
    const QString path = m_dir->filePath(QStringLiteral("stopped"));
    if (older)
        writeAll(path, "older");
    const QStringList before = QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden);
    const std::atomic<bool> stop{true};
    QString failure;
    const auto parts = sampleParts();
    QVERIFY(!(
        fromParts
            ? CacheFile::write(path, testKind, testIdentity(), sampleLayout, parts, &failure, &stop)
            : CacheFile::write(path, {image.constData(), size_t(image.size())}, &failure, &stop)));
    QCOMPARE(QFile::exists(path), older);
    if (older)
        QCOMPARE(readAll(path), QByteArray("older"));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden), before);
}

using Replace = std::function<void(const QString &path)>;
Q_DECLARE_METATYPE(Replace)

void TestCacheFile::notARegularFile_data()
{
    QTest::addColumn<Replace>("replace");
    QTest::newRow("a folder") << Replace([](const QString &path) { QVERIFY(QDir().mkdir(path)); });
    // Opened as a file, a pipe no one writes to would wait for ever.
    QTest::newRow("a pipe") << Replace([](const QString &path) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    });
    QTest::newRow("missing") << Replace([](const QString &) {});
}

void TestCacheFile::notARegularFile()
{
    QFETCH(Replace, replace);
    QVERIFY(QFile::remove(m_path));
    replace(m_path);
    CacheFile::Reader file;
    QVERIFY(!file.open(m_path, testKind, testIdentity()));
}

QTEST_GUILESS_MAIN(TestCacheFile)
#include "tst_cachefile.moc"
