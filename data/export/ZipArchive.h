#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

struct zip;

// A ZIP archive made by libzip in a file: parts given whole, which libzip
// deflates, and parts deflated beforehand, which it copies as they are.
class ZipArchive final
{
public:
    // libzip's own words for what failed; the caller, who knows where the
    // archive is, says what it means to the user.
    struct Failure
    {
        QString cause;
    };

    // A part already deflated (raw deflate), read in order while the archive
    // is written.
    class DeflatedPart
    {
    public:
        virtual ~DeflatedPart() = default;
        // Its size before deflating, and the CRC-32 of those bytes.
        virtual quint64 size() const = 0;
        virtual quint32 crc() const = 0;
        virtual quint64 packedSize() const = 0;
        // Starts reading from its first byte; false when it cannot be read.
        virtual bool open() = 0;
        // Up to length bytes, fewer only at its end; -1 when reading failed.
        virtual qint64 read(char *data, quint64 length) = 0;
        virtual void close() = 0;
    };

    // Told, before each piece of a deflated part is read, how many of its
    // bytes were read so far; false cancels.
    using Reading = std::function<bool(quint64 done)>;

    // Creates the archive at fileName, emptying any file there. Throws Failure.
    explicit ZipArchive(const QString &fileName);
    // Without close(), nothing is written.
    ~ZipArchive();
    ZipArchive(const ZipArchive &) = delete;
    ZipArchive &operator=(const ZipArchive &) = delete;

    // The bytes, and a deflated part, must stay until close(). Throw Failure.
    void add(const char *name, std::string_view bytes);
    void add(const char *name, DeflatedPart &part);

    // Writes the archive. Returns false when reading cancelled, leaving the
    // file as it was. Throws Failure.
    bool close(const Reading &reading = {});

private:
    struct PartSource;

    struct zip *m_archive = nullptr;
    std::vector<std::unique_ptr<PartSource>> m_parts;
};
