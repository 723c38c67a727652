#include "views/PdfTextLayer.h"

#include <QByteArrayView>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QRawFont>

#include <optional>

namespace {

// The radicals' blocks: CJK Radicals Supplement and Kangxi Radicals. They
// come before every ideograph, so a glyph they share is read back as one.
constexpr char16_t firstRadical = 0x2E80;
constexpr char16_t lastRadical = 0x2FDF;
// The ideographs a radical may stand for: Extension A and the main block.
constexpr char16_t ideographRanges[][2] = {{0x3400, 0x4DBF}, {0x4E00, 0x9FFF}};
// Entries of a bfchar block; the format allows no more than 100.
constexpr int entriesPerBlock = 100;
// A cross-reference entry is exactly this long.
constexpr int xrefEntryBytes = 20;

bool isRadical(char16_t c)
{
    return c >= firstRadical && c <= lastRadical;
}

// For each face, the radicals that share a glyph with an ideograph, and
// that ideograph (the first, as the font orders its code points).
class Ideographs final
{
public:
    explicit Ideographs(const QList<QFont> &faces)
    {
        QString radicals;
        for (char16_t c = firstRadical; c <= lastRadical; ++c)
            radicals += QChar(c);
        QString ideographs;
        for (const auto &range : ideographRanges) {
            for (char32_t c = range[0]; c <= range[1]; ++c)
                ideographs += QChar(char16_t(c));
        }
        for (const QFont &face : faces) {
            const QRawFont raw = QRawFont::fromFont(face);
            if (!raw.isValid())
                continue;
            const QList<quint32> ideographGlyphs = raw.glyphIndexesForString(ideographs);
            QHash<quint32, char16_t> byGlyph;
            for (qsizetype i = 0; i < ideographGlyphs.size() && i < ideographs.size(); ++i) {
                if (ideographGlyphs[i] != 0 && !byGlyph.contains(ideographGlyphs[i]))
                    byGlyph.insert(ideographGlyphs[i], ideographs[i].unicode());
            }
            const QList<quint32> radicalGlyphs = raw.glyphIndexesForString(radicals);
            for (qsizetype i = 0; i < radicalGlyphs.size() && i < radicals.size(); ++i) {
                const auto found = byGlyph.constFind(radicalGlyphs[i]);
                if (radicalGlyphs[i] != 0 && found != byGlyph.cend())
                    m_ideograph.insert(radicals[i].unicode(), *found);
            }
        }
    }

    // The ideograph drawn where the map says radical; nothing when no face
    // tells, but a Kangxi radical's own decomposition.
    std::optional<char16_t> of(char16_t radical) const
    {
        if (const auto found = m_ideograph.constFind(radical); found != m_ideograph.cend())
            return *found;
        const QString decomposition = QChar(radical).decomposition();
        if (decomposition.size() == 1)
            return decomposition[0].unicode();
        return std::nullopt;
    }

private:
    QHash<char16_t, char16_t> m_ideograph;
};

// A ToUnicode map as Qt writes it: bfrange entries of a glyph range and
// either the first code of a run or an array of codes, and bfchar entries.
// Codes are UTF-16 in hexadecimal; glyphs two bytes.
class CMap final
{
public:
    // False when the text is not such a map.
    bool parse(QByteArrayView text)
    {
        m_text = text;
        m_at = 0;
        for (;;) {
            const qsizetype range = text.indexOf("beginbfrange", m_at);
            const qsizetype chars = text.indexOf("beginbfchar", m_at);
            if (range < 0 && chars < 0)
                return true;
            const bool isRange = chars < 0 || (range >= 0 && range < chars);
            m_at = (isRange ? range : chars) + (isRange ? 12 : 11);
            const QByteArrayView end = isRange ? "endbfrange" : "endbfchar";
            for (;;) {
                skipSpace();
                if (QByteArrayView(m_text).sliced(m_at).startsWith(end)) {
                    m_at += end.size();
                    break;
                }
                std::optional<quint32> first = glyph();
                if (!first)
                    return false;
                std::optional<quint32> last = first;
                if (isRange && !(last = glyph()))
                    return false;
                if (*last < *first)
                    return false;
                skipSpace();
                if (isRange && m_at < m_text.size() && m_text[m_at] == '[') {
                    ++m_at;
                    for (quint32 g = *first; g <= *last; ++g) {
                        std::optional<QString> code = codes();
                        if (!code)
                            return false;
                        m_map.insert(g, *code);
                    }
                    skipSpace();
                    if (m_at >= m_text.size() || m_text[m_at] != ']')
                        return false;
                    ++m_at;
                } else {
                    std::optional<QString> code = codes();
                    if (!code || code->isEmpty())
                        return false;
                    for (quint32 g = *first; g <= *last; ++g) {
                        m_map.insert(g, *code);
                        // A run counts its last unit up.
                        (*code)[code->size() - 1] = QChar(char16_t((*code).back().unicode() + 1));
                    }
                }
            }
        }
    }

    // Replaces the radicals; true when any was.
    bool repair(const Ideographs &ideographs)
    {
        bool changed = false;
        for (QString &code : m_map) {
            if (code.size() != 1 || !isRadical(code[0].unicode()))
                continue;
            if (const std::optional<char16_t> ideograph = ideographs.of(code[0].unicode())) {
                code = QChar(*ideograph);
                changed = true;
            }
        }
        return changed;
    }

    // The map written anew, a bfchar entry for each glyph.
    QByteArray text() const
    {
        QByteArray text =
            "/CIDInit /ProcSet findresource begin\n"
            "12 dict begin\n"
            "begincmap\n"
            "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
            "/CMapName /Adobe-Identity-UCS def\n"
            "/CMapType 2 def\n"
            "1 begincodespacerange\n"
            "<0000> <FFFF>\n"
            "endcodespacerange\n";
        const QList<quint32> glyphs = m_map.keys();
        for (qsizetype i = 0; i < glyphs.size(); i += entriesPerBlock) {
            const qsizetype count = std::min<qsizetype>(entriesPerBlock, glyphs.size() - i);
            text += QByteArray::number(count) + " beginbfchar\n";
            for (qsizetype j = i; j < i + count; ++j) {
                text += '<' + QByteArray::number(glyphs[j], 16).rightJustified(4, '0') + "> <";
                for (const QChar c : m_map.value(glyphs[j]))
                    text += QByteArray::number(c.unicode(), 16).rightJustified(4, '0');
                text += ">\n";
            }
            text += "endbfchar\n";
        }
        text += "endcmap\n"
                "CMapName currentdict /CMap defineresource pop\n"
                "end\n"
                "end\n";
        return text;
    }

private:
    void skipSpace()
    {
        while (m_at < m_text.size() && QChar::isSpace(uchar(m_text[m_at])))
            ++m_at;
    }

    // <hex>, its digits.
    std::optional<QByteArray> hex()
    {
        skipSpace();
        if (m_at >= m_text.size() || m_text[m_at] != '<')
            return std::nullopt;
        const qsizetype close = m_text.indexOf('>', m_at);
        if (close < 0)
            return std::nullopt;
        const QByteArray digits = m_text.sliced(m_at + 1, close - m_at - 1).toByteArray();
        m_at = close + 1;
        return digits;
    }

    std::optional<quint32> glyph()
    {
        const std::optional<QByteArray> digits = hex();
        bool ok = false;
        const quint32 value = digits ? digits->toUInt(&ok, 16) : 0;
        if (!ok || digits->size() != 4)
            return std::nullopt;
        return value;
    }

    std::optional<QString> codes()
    {
        const std::optional<QByteArray> digits = hex();
        if (!digits || digits->size() % 4 != 0)
            return std::nullopt;
        QString code;
        for (qsizetype i = 0; i < digits->size(); i += 4) {
            bool ok = false;
            const uint unit = digits->mid(i, 4).toUInt(&ok, 16);
            if (!ok)
                return std::nullopt;
            code += QChar(char16_t(unit));
        }
        return code;
    }

    QByteArrayView m_text;
    qsizetype m_at = 0;
    QMap<quint32, QString> m_map;
};

// The whole number written at `at` (digits only), or nothing.
std::optional<qint64> numberAt(QByteArrayView bytes, qsizetype at, qsizetype *end = nullptr)
{
    qsizetype i = at;
    while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9')
        ++i;
    if (i == at || i - at > 12)
        return std::nullopt;
    if (end)
        *end = i;
    return bytes.sliced(at, i - at).toByteArray().toLongLong();
}

// A PDF's objects found through its cross-reference table, as Qt writes
// one: a single table, then the trailer.
class Document final
{
public:
    bool open(QByteArrayView bytes)
    {
        m_bytes = bytes;
        const qsizetype start = bytes.lastIndexOf("startxref");
        if (start < 0)
            return false;
        qsizetype at = start + 9;
        while (at < bytes.size() && QChar::isSpace(uchar(bytes[at])))
            ++at;
        const std::optional<qint64> xref = numberAt(bytes, at);
        if (!xref || *xref < 0 || *xref >= start)
            return false;
        m_xref = *xref;
        const qsizetype trailer = bytes.lastIndexOf("trailer", start);
        if (trailer < m_xref)
            return false;
        m_trailer = bytes.sliced(trailer + 7, start - trailer - 7).trimmed();
        if (!m_trailer.startsWith("<<") || !m_trailer.endsWith(">>") || m_trailer.contains("/Prev"))
            return false;
        // xref, then one section "0 count".
        QByteArrayView table = bytes.sliced(m_xref);
        if (!table.startsWith("xref"))
            return false;
        at = 4;
        while (at < table.size() && QChar::isSpace(uchar(table[at])))
            ++at;
        qsizetype end = 0;
        const std::optional<qint64> first = numberAt(table, at, &end);
        if (!first || *first != 0 || end >= table.size())
            return false;
        const std::optional<qint64> count = numberAt(table, end + 1, &end);
        if (!count || *count <= 0)
            return false;
        while (end < table.size() && QChar::isSpace(uchar(table[end])))
            ++end;
        m_entries = table.sliced(end);
        if (m_entries.size() < *count * xrefEntryBytes)
            return false;
        m_count = *count;
        return true;
    }

    qint64 xref() const { return m_xref; }
    QByteArrayView trailer() const { return m_trailer; }

    // The stream of object number, when it is one of a plain length.
    std::optional<QByteArrayView> stream(qint64 number) const
    {
        if (number <= 0 || number >= m_count)
            return std::nullopt;
        const QByteArrayView entry = m_entries.sliced(number * xrefEntryBytes, xrefEntryBytes);
        const std::optional<qint64> offset = numberAt(entry, 0);
        if (!offset || entry[17] != 'n' || *offset >= m_xref)
            return std::nullopt;
        QByteArrayView object = m_bytes.sliced(*offset, m_xref - *offset);
        const QByteArray head = QByteArray::number(number) + " 0 obj";
        if (!object.startsWith(head))
            return std::nullopt;
        const qsizetype length = object.indexOf("/Length ");
        const qsizetype data = object.indexOf("stream\n");
        if (length < 0 || data < 0 || length > data)
            return std::nullopt;
        qsizetype end = 0;
        const std::optional<qint64> size = numberAt(object, length + 8, &end);
        // A length given by reference is no plain length.
        if (!size || object.sliced(end).trimmed().startsWith("0 R") ||
            data + 7 + *size > object.size() ||
            !object.sliced(data + 7 + *size).trimmed().startsWith("endstream"))
            return std::nullopt;
        return object.sliced(data + 7, *size);
    }

    // The object numbers of every font's ToUnicode map.
    QList<qint64> toUnicodeMaps() const
    {
        QList<qint64> numbers;
        const QByteArrayView key = "/ToUnicode ";
        for (qsizetype at = m_bytes.indexOf(key); at >= 0 && at < m_xref;
             at = m_bytes.indexOf(key, at + 1)) {
            const std::optional<qint64> number = numberAt(m_bytes, at + key.size());
            if (number && !numbers.contains(*number))
                numbers << *number;
        }
        return numbers;
    }

private:
    QByteArrayView m_bytes;
    QByteArrayView m_trailer;
    QByteArrayView m_entries;
    qint64 m_xref = 0;
    qint64 m_count = 0;
};

} // namespace

QString PdfTextLayer::repair(const QString &path, const QList<QFont> &faces)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return file.errorString();
    // Read, not mapped: a page of a mapped file that another process cut
    // short would end the program (SIGBUS), and the parse below makes
    // objects all along, which no guard of a mapping may cut short. The
    // file is read once, just after it was written.
    const qint64 size = file.size();
    const QByteArray whole = size > 0 ? file.readAll() : QByteArray();
    if (whole.isEmpty() || whole.size() != size)
        return file.errorString();
    const QByteArrayView bytes(whole);

    // Only a file as Qt writes it is touched; anything else stays as it is.
    Document document;
    if (!bytes.startsWith("%PDF-") || !document.open(bytes))
        return {};
    const Ideographs ideographs(faces);
    QMap<qint64, QByteArray> repaired;
    for (const qint64 number : document.toUnicodeMaps()) {
        const std::optional<QByteArrayView> stream = document.stream(number);
        CMap map;
        if (stream && map.parse(*stream) && map.repair(ideographs))
            repaired.insert(number, map.text());
    }
    if (repaired.isEmpty())
        return {};

    // The new maps, a cross-reference section for them and a trailer
    // pointing back at the old one.
    QByteArray update = "\n";
    QByteArray xref = "xref\n";
    for (auto it = repaired.cbegin(); it != repaired.cend(); ++it) {
        const qint64 offset = size + update.size();
        xref += QByteArray::number(it.key()) + " 1\n" +
                QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
        update += QByteArray::number(it.key()) + " 0 obj\n<< /Length " +
                  QByteArray::number(it.value().size()) + " >>\nstream\n" + it.value() +
                  "\nendstream\nendobj\n";
    }
    const qint64 xrefOffset = size + update.size();
    QByteArray trailer = document.trailer().toByteArray();
    trailer.insert(trailer.size() - 2, "/Prev " + QByteArray::number(document.xref()) + '\n');
    update += xref + "trailer\n" + trailer + "\nstartxref\n" + QByteArray::number(xrefOffset) +
              "\n%%EOF\n";
    if (!file.seek(size) || file.write(update) != update.size() || !file.flush())
        return file.errorString();
    return {};
}
