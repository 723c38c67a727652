// What reading a store's every byte at each opening costs. First the
// checksums it could be taken with, over a buffer in memory: zlib's CRC-32
// (the cache files' until their container's version 3), ISA-L's CRC-32C
// (the program's checksum, of the content and the files) and ISA-L's
// CRC-32, xxHash's XXH3 when it is installed (first, as ISA-L's AVX-512
// code slows the SSE code after it on the same thread; and again after
// checksum(), which clears what ISA-L leaves), and memcpy for the
// memory's own speed. Then, on the store: its bytes read through
// SQLite's handle alone, and read with their checksum as the check does it
// (StoreIdentity::withContent); the page check alone and right after a
// CRC-32C on its thread; an opening until the content is known, and
// until the command line may answer (the check waited for, the record of a
// clean check standing, so that only the content is read); the index from
// its file: answering, and its content verified.
// Run by hand; see bench/README.md.

#include "MedianTime.h"
#include "data/jet/Connection.h"
#include "data/search/SearchIndex.h"
#include "data/search/SearchSession.h"
#include "data/store/Checksum.h"
#include "data/store/DatabaseLocation.h"
#include "data/store/QuorvaneError.h"
#include "data/store/Sqlite.h"
#include "data/store/StoreIdentity.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>

#include <isa-l/crc.h>
#include <zlib.h>

#ifdef QUORVANE_BENCH_XXHASH
#define XXH_INLINE_ALL
#include <xxhash.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace {

QTextStream out(stdout);
constexpr int repeats = 5;

double gigabytesPerSecond(quint64 bytes, double ms)
{
    return double(bytes) / 1e9 / (ms / 1e3);
}

void row(const QString &what, quint64 bytes, double ms)
{
    out << "| " << what << " | " << QString::number(ms, 'f', 1) << " | "
        << QString::number(gigabytesPerSecond(bytes, ms), 'f', 2) << " |\n";
}

// Keeps a result alive, so that the work giving it is not left out.
std::atomic<quint64> sink{0};

void checksums()
{
    constexpr size_t bytes = size_t(256) << 20;
    std::vector<unsigned char> buffer(bytes);
    std::mt19937_64 random(1);
    for (size_t i = 0; i + 8 <= bytes; i += 8) {
        const quint64 value = random();
        std::memcpy(buffer.data() + i, &value, 8);
    }
    std::vector<unsigned char> copy(bytes);
    out << "Checksums over " << (bytes >> 20) << " MiB in memory, median of " << repeats
        << " runs:\n\n| checksum | ms | GB/s |\n|---|---:|---:|\n";
    row(QStringLiteral("memcpy (the memory's own speed)"), bytes, medianMs(repeats, [&] {
            std::memcpy(copy.data(), buffer.data(), bytes);
            sink += copy[bytes / 2];
        }));
    // Before ISA-L: its AVX-512 code leaves the vector registers' upper
    // halves in use, and SSE code on the same thread (xxHash built for the
    // baseline x86-64) runs several times slower after it, until they are
    // cleared (checksum() does).
#ifdef QUORVANE_BENCH_XXHASH
    row(QStringLiteral("XXH3 64-bit, xxHash"), bytes,
        medianMs(repeats, [&] { sink += XXH3_64bits(buffer.data(), bytes); }));
#endif
    row(QStringLiteral("CRC-32, zlib (the cache files' before container 3)"), bytes,
        medianMs(repeats, [&] {
            sink += crc32(0, static_cast<const Bytef *>(buffer.data()), uInt(bytes));
        }));
    row(QStringLiteral("CRC-32, ISA-L `crc32_gzip_refl`"), bytes,
        medianMs(repeats, [&] { sink += crc32_gzip_refl(0, buffer.data(), bytes); }));
    row(QStringLiteral("CRC-32C, ISA-L `crc32_iscsi` (`checksum`)"), bytes,
        medianMs(repeats, [&] { sink += checksum(0, buffer.data(), bytes); }));
#ifdef QUORVANE_BENCH_XXHASH
    row(QStringLiteral("XXH3 64-bit again, after `checksum` on this thread"), bytes,
        medianMs(repeats, [&] { sink += XXH3_64bits(buffer.data(), bytes); }));
#endif
    out << '\n';
}

void openStore(Connection &connection, const QString &path)
{
    connection.setConnectionString(
        DatabaseLocation::connectionString(path, DatabaseLocation::password));
    connection.open();
}

void onTheStore(const QString &path)
{
    Connection connection;
    openStore(connection, path);
    // A whole first check, so that its record stands for what follows.
    connection.waitForIntegrityCheck();
    const std::optional<StoreIdentity> identity = connection.storeIdentity();
    if (!identity) {
        out << "the store's state cannot be told (WAL mode?): nothing to measure\n";
        return;
    }
    const quint64 bytes = identity->size;
    const SqliteDatabase reader = connection.database()->openAnotherReader();
    out << "The store: " << path << ", " << (bytes >> 20) << " MiB, in the page cache; median of "
        << repeats << " runs:\n\n| what | ms | GB/s |\n|---|---:|---:|\n";
    std::vector<char> piece(size_t(1) << 20);
    row(QStringLiteral("read through SQLite's handle, 1 MiB at a time, no checksum"), bytes,
        medianMs(repeats, [&] {
            for (quint64 at = 0; at < bytes; at += piece.size()) {
                const size_t size = size_t(std::min<quint64>(piece.size(), bytes - at));
                if (!reader.readFile(qint64(at), {piece.data(), size}))
                    out << "read failed\n";
            }
        }));
    const std::atomic<bool> running{false};
    row(QStringLiteral("read and CRC-32C (`StoreIdentity::withContent`)"), bytes,
        medianMs(repeats, [&] {
            if (!identity->withContent(path, reader, running))
                out << "content not read\n";
        }));
    row(QStringLiteral("an opening until the content is known"), bytes, medianMs(repeats, [&] {
            Connection opened;
            openStore(opened, path);
            if (!opened.storeContent().wait())
                out << "content not known\n";
        }));
    row(QStringLiteral("an opening until the command line may answer (content only)"), bytes,
        medianMs(repeats, [&] {
            Connection opened;
            openStore(opened, path);
            opened.waitForIntegrityCheck();
        }));

    // The check's thread checks the pages after the content: whether what
    // ISA-L leaves in the vector registers slows SQLite down.
    const auto pageCheckMs = [&](bool afterContent) {
        return medianMs(repeats, [&] {
            if (afterContent)
                sink += checksum(0, piece.data(), piece.size());
            SqliteStatement check(reader.handle(), "PRAGMA quick_check(1)");
            check.step();
        });
    };
    row(QStringLiteral("the page check (`PRAGMA quick_check`) alone"), bytes, pageCheckMs(false));
    row(QStringLiteral("the page check right after a CRC-32C on its thread"), bytes,
        pageCheckMs(true));

    // The index from its file, as the program takes it: answering on the
    // quick match, then checked against the content.
    {
        SearchSession session(connection);
        session.searchIndex()->waitUntilSettled();
    }
    std::vector<double> ready;
    std::vector<double> settled;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer timer;
        timer.start();
        Connection opened;
        SearchSession session(opened);
        openStore(opened, path);
        session.searchIndex()->waitUntilBuilt();
        ready.push_back(double(timer.nsecsElapsed()) / 1e6);
        session.searchIndex()->waitUntilSettled();
        settled.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (session.searchIndex()->sourceFile().isEmpty())
            out << "the index file was not used\n";
    }
    std::sort(ready.begin(), ready.end());
    std::sort(settled.begin(), settled.end());
    out << "| an opening until the index answers from its file | "
        << QString::number(ready[repeats / 2], 'f', 1) << " | |\n"
        << "| an opening until that file's content is verified | "
        << QString::number(settled[repeats / 2], 'f', 1) << " | |\n\n";
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (argc < 2) {
        out << "usage: quorvane-bench-content STORE\n";
        return 2;
    }
    // The benchmark's files go to a cache of its own.
    QTemporaryDir cache;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    checksums();
    out.flush();
    try {
        onTheStore(QString::fromLocal8Bit(argv[1]));
    } catch (const QuorvaneError &error) {
        out << error.message() << '\n';
        return 1;
    }
    return sink == 1 ? 1 : 0;
}
