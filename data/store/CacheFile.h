#pragma once

#include "data/store/StoreIdentity.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <array>
#include <atomic>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The container of the files the program makes from a store and keeps to
// use again (the search index, a column's ranks): what makes such a file
// trustworthy is written and checked here, and each kind of file keeps only
// its own layout. A file is, in the machine's byte order (files are read in
// place):
//   the header, 88 bytes: the kind's magic (8), the version of the kind's
//     format (2) and of this container's (2), the bytes of the head (the
//     header, the kind's layout and the table of parts), the bytes of the
//     file, the StoreIdentity of the state of the store it was made from
//     (its content included), the bytes of the kind's layout, the number of
//     parts, and the CRC-32C of the head with this field 0;
//   the kind's layout (its own fields), padded with zeros to 8 bytes;
//   the table of parts: each part's offset, size and CRC-32C (24 bytes);
//   the parts, each on an 8-byte boundary right after the one before, with
//     zeros between; the file ends where the last part ends.
// So every byte of a file is vouched for: by the head's checksum, a part's,
// or as padding that must be zero.
namespace CacheFile {

// Arrays of any kind start on this boundary.
constexpr size_t alignment = 8;

// One kind of file: its magic, and the version of its format, raised
// whenever the kind's layout or the meaning of its parts change, so that
// older files are made again, never read.
struct Kind
{
    std::array<char, 8> magic;
    quint16 version;
};

// A run of the file's bytes, with its CRC-32C (data/store/Checksum).
struct Part
{
    quint64 offset = 0;
    quint64 bytes = 0;
    quint32 crc = 0;
    quint32 reserved = 0;
};
static_assert(sizeof(Part) == 24, "written into files as it is");

// What a file holds besides its parts' bytes: made before a file is
// written, and read back, once checked, before any part is used.
struct Head
{
    StoreIdentity madeFrom; // as the file records it
    QByteArray layout;      // the kind's own fields
    std::vector<Part> parts;
    quint64 headBytes = 0; // where the first part starts
    quint64 fileBytes = 0; // where the last one ends
    // The head's checksum as read: it vouches for every part's, and so
    // names what the whole file holds.
    quint32 crc = 0;
};

// The bytes of an array, as a part or a piece of one.
template<typename T> std::span<const char> bytesOf(const std::vector<T> &array)
{
    return {reinterpret_cast<const char *>(array.data()), array.size() * sizeof(T)};
}
std::span<const char> bytesOf(const std::string &text);
// The same, to be read into.
template<typename T> std::span<char> bytesOf(std::vector<T> &array)
{
    return {reinterpret_cast<char *>(array.data()), array.size() * sizeof(T)};
}

// --- Making a file ---

// The head of a file with this layout and parts of these sizes, each part
// placed after the one before; their checksums are left 0.
Head place(const QByteArray &layout, std::span<const quint64> partBytes);
// Copies a part's bytes (its size of them) into an image being laid out in
// memory, at the part's place and with zeros up to the next one, and sets
// the part's checksum.
void fill(char *image, Head &head, size_t part, const void *bytes);
// Writes the head's headBytes to out: the header (with the head's
// checksum), the layout, its padding and the table of parts.
void seal(const Head &head, const Kind &kind, const StoreIdentity &identity, char *out);
// Writes a file laid out whole in memory (its head sealed, or any other
// file of the cache) to path, whole or not at all (a temporary file in the
// same folder renamed over it). A link at the name is replaced, never
// written through. Returns false, touching nothing, when that cannot be
// done or stop is raised meanwhile (seen every few megabytes), and says why
// in failure (FileMessages::saveFailure) when asked.
bool write(const QString &path, std::span<const char> image, QString *failure = nullptr,
           const std::atomic<bool> *stop = nullptr);
// Lays out and writes, whole or not at all, a file of this kind with this
// layout and these parts, each given as pieces laid end to end, straight
// from them; the same for a stop and a failure.
bool write(const QString &path, const Kind &kind, const StoreIdentity &identity,
           const QByteArray &layout, std::span<const std::vector<std::span<const char>>> parts,
           QString *failure = nullptr, const std::atomic<bool> *stop = nullptr);

// --- Reading one ---

// The head at the start of bytes, from a file of fileBytes: nothing unless
// it is of this kind and version, made from the store in this state (as
// far as identity tells: StoreIdentity::admits), whole (its checksum
// holds), and says the file is as long as it is, with its parts one after
// the other as place() puts them.
std::optional<Head> check(std::span<const char> bytes, quint64 fileBytes, const Kind &kind,
                          const StoreIdentity &identity);
// Whether a part of a file laid out in image (mapped, or in memory) holds:
// its checksum, and the padding after it zero.
bool holds(const char *image, const Head &head, const Part &part);

// Opens any file of the cache for reading: false unless a regular file is
// at the name. Anything else (a folder, a device, a socket, a pipe no one
// writes to) is refused at once, without waiting on it.
bool openForReading(QFile &file, const QString &path);

// A file opened for reading, its head checked. Anything but a regular file
// at the name (a folder, a device, a socket, a pipe no one writes to) is
// refused at once, without waiting on it.
class Reader final
{
public:
    // False when the file is not there, not a regular file, cannot be read,
    // or its head does not check out.
    bool open(const QString &path, const Kind &kind, const StoreIdentity &identity);
    const Head &head() const { return m_head; }
    // Reads a part whole into these buffers, laid end to end, which together
    // are the part's size; false unless it was read and its checksum holds.
    bool read(size_t part, std::span<const std::span<char>> into);
    // The whole file mapped for reading in place, as long as the reader
    // lives; nothing when it cannot be mapped or is not whole().
    const char *map();
    // Whether the file is still as long as its head says: another process
    // may cut it short while it is read in place.
    bool whole() const;

private:
    QFile m_file;
    Head m_head;
};

} // namespace CacheFile
