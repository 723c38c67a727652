/*
 * Takes a cache file apart into its kind, the identity it records, its layout and its parts, and
 * builds it again with CacheFile's own placing, filling and sealing. This lets tests alter what a
 * file says while its checks still pass. of reads magic and version from the front, lets
 * CacheFile::check vet the whole buffer against the expected identity, then copies out each part.
 * sealed does the reverse. RanksArrays splits the ranks file's one part into arrays and writes
 * them back.
 */
#include "CacheFileParts.h"

#include <span>

std::optional<CacheFileParts> CacheFileParts::of(const QByteArray &bytes,
                                                 const StoreIdentity &identity)
{
    // Every cache file opens with its kind's magic and version.
    CacheFileParts file;
    // A buffer too short for magic and version yields nothing, before memcpy could read past its
    // end.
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
    // As the file records it: with the store's content, when it was known.
    file.identity = head->madeFrom;
    file.layout = head->layout;
    for (const CacheFile::Part &part : head->parts) {
        // One part failing holds discards the whole file, not just that part.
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
    // place derives each part's offset from the sizes in order, so sizes must follow the order of
    // parts.
    CacheFile::Head head = CacheFile::place(layout, sizes);
    // Zero-filled, so any gap place leaves between parts reads as zeros.
    QByteArray bytes(qsizetype(head.fileBytes), '\0');
    for (size_t p = 0; p < parts.size(); ++p)
        CacheFile::fill(bytes.data(), head, p, parts[p].constData());
    CacheFile::seal(head, kind, identity, bytes.data());
    return bytes;
}

qsizetype IndexFields::entry(size_t column, qsizetype field)
{
    constexpr qsizetype entries = 16;
    constexpr qsizetype entryBytes = 16;
    // Entries start at byte 16, sixteen bytes each: column 2's distinct (4) lies at 16 + 32 + 4 =
    // 52.
    return entries + qsizetype(column) * entryBytes + field;
}

RanksArrays::RanksArrays(const CacheFileParts &file)
{
    const size_t rows = file.field<quint64>(RanksFields::rows);
    const size_t values = file.field<quint32>(RanksFields::values);
    const QByteArray &part = file.parts.at(0);
    qsizetype at = 0;
    // Copies count elements from at and advances at, so the takes must run in the order store puts
    // them.
    const auto take = [&](auto &array, size_t count) {
        array.resize(count);
        if (count > 0)
            std::memcpy(array.data(), part.constData() + at, count * sizeof(array[0]));
        at += qsizetype(count * sizeof(array[0]));
    };
    // With the dense flag set, the row ids take no bytes and rowIds stays empty.
    take(rowIds, file.field<quint32>(RanksFields::flags) & RanksFields::denseFlag ? 0 : rows);
    take(codes, rows);
    take(valueRank, values);
    // One offset more than values: with 3 values there are 4 offsets, and text v spans offsets[v]
    // to offsets[v+1]. With no values there are no offsets.
    take(offsets, values ? values + 1 : 0);
    // Whatever follows the arrays is the texts.
    valueBytes = part.mid(at);
}

void RanksArrays::store(CacheFileParts &file) const
{
    QByteArray part;
    const auto put = [&part](const auto &array) {
        part.append(reinterpret_cast<const char *>(array.data()),
                    qsizetype(array.size() * sizeof(array[0])));
    };
    put(rowIds);
    put(codes);
    put(valueRank);
    put(offsets);
    part += valueBytes;
    // The one built part replaces all parts.
    file.parts = {part};
    // Only the byte count is updated. If an array's length changes, rows or values must be set by
    // the caller.
    file.setField<quint32>(RanksFields::valueBytes, quint32(valueBytes.size()));
}

QByteArray RanksArrays::value(size_t v) const
{
    return valueBytes.mid(offsets[v], offsets[v + 1] - offsets[v]);
}

void RanksArrays::setValue(size_t v, const QByteArray &text)
{
    // Replacing a 5-byte text with 3 bytes gives change -2, so every later offset moves back by 2.
    const qint64 change = text.size() - qint64(offsets[v + 1] - offsets[v]);
    valueBytes.replace(offsets[v], offsets[v + 1] - offsets[v], text);
    for (size_t w = v + 1; w < offsets.size(); ++w)
        offsets[w] = quint32(offsets[w] + change);
}
