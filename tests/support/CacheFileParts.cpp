#include "CacheFileParts.h"

#include <span>

std::optional<CacheFileParts> CacheFileParts::of(const QByteArray &bytes,
                                                 const StoreIdentity &identity)
{
    // Every cache file opens with its kind's magic and version.
    CacheFileParts file;
    if (bytes.size() < qsizetype(sizeof file.kind.magic + sizeof file.kind.version))
        return std::nullopt;
    std::memcpy(file.kind.magic.data(), bytes.constData(), sizeof file.kind.magic);
    std::memcpy(&file.kind.version, bytes.constData() + sizeof file.kind.magic,
                sizeof file.kind.version);
    const std::span<const char> all(bytes.constData(), size_t(bytes.size()));
    const std::optional<CacheFile::Head> head =
        CacheFile::check(all, quint64(bytes.size()), file.kind, identity);
    if (!head)
        return std::nullopt;
    file.identity = identity;
    file.layout = head->layout;
    for (const CacheFile::Part &part : head->parts) {
        if (!CacheFile::holds(bytes.constData(), *head, part))
            return std::nullopt;
        file.parts.push_back(bytes.mid(qsizetype(part.offset), qsizetype(part.bytes)));
    }
    return file;
}

QByteArray CacheFileParts::sealed() const
{
    std::vector<quint64> sizes;
    for (const QByteArray &part : parts)
        sizes.push_back(quint64(part.size()));
    CacheFile::Head head = CacheFile::place(layout, sizes);
    QByteArray bytes(qsizetype(head.fileBytes), '\0');
    for (size_t p = 0; p < parts.size(); ++p)
        CacheFile::fill(bytes.data(), head, p, parts[p].constData());
    CacheFile::seal(head, kind, identity, bytes.data());
    return bytes;
}
