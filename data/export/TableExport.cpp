#include "data/export/TableExport.h"

#include "data/search/Search.h"
#include "data/store/Connection.h"
#include "data/store/FileMessages.h"
#include "data/store/OutputFile.h"
#include "data/store/QuorvaneError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// The CSV buffer goes to the device in pieces of this size.
constexpr size_t csvFlushSize = 1 << 20;
// The temporary workbook is copied to its file in pieces of this size.
constexpr qint64 copyChunkSize = 1 << 20;
// Progress is told after this many rows, and at the end.
constexpr qint64 progressEvery = 256;
// Column widths in Excel's units (about one Latin character): the widest
// content sets the width, within these bounds.
constexpr double minColumnWidth = 6;
constexpr double maxColumnWidth = 60;
constexpr double columnPadding = 2;
// Excel's limit for the text of one cell, in characters.
constexpr qsizetype maxCellCharacters = 32767;
// The workbook's temporary files: its compressed rows, then its archive.
const QString temporaryPrefix = QStringLiteral("quorvane-");
const QString rowsSuffix = QStringLiteral(".rows");
const QString archiveSuffix = QStringLiteral(".xlsx");
// A criterion is shortened to this many characters in a proposed file name.
constexpr qsizetype maxNamePart = 30;

// A device refused to take the bytes: the caller, who knows the file,
// says why.
struct DeviceWriteError
{};

void writeAll(QIODevice *device, const char *data, qint64 size)
{
    if (size > 0 && device->write(data, size) != size)
        throw DeviceWriteError{};
}

// How wide a UTF-8 text shows, in Excel's units: a Chinese character
// takes two, a Latin one one. A line break starts the count again.
double displayWidth(const char *text, qsizetype size)
{
    double widest = 0;
    double width = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n' || byte == '\r') {
            widest = std::max(widest, width);
            width = 0;
        } else if (byte < 0x80) {
            width += 1;
        } else if (byte >= 0xE0) { // three or four bytes: CJK and beyond
            width += 2;
        } else if (byte >= 0xC0) {
            width += 1;
        }
    }
    return std::max(widest, width);
}

qsizetype utf16Length(const char *text, qsizetype size)
{
    qsizetype length = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) != 0x80)
            length += byte >= 0xF0 ? 2 : 1;
    }
    return length;
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

QString temporaryFolderFailure()
{
    return QStringLiteral("无法写入临时文件夹“%1”，磁盘可能已满")
        .arg(QDir::toNativeSeparators(QDir::tempPath()));
}

QString zipFailure(zip_error_t *error)
{
    return QStringLiteral("%1（%2）")
        .arg(temporaryFolderFailure(), QString::fromUtf8(zip_error_strerror(error)));
}

// "A", "B", … "Z", "AA": a column's letters in a cell reference.
std::string columnLetters(size_t column)
{
    std::string letters;
    for (size_t n = column + 1; n > 0; n = (n - 1) / 26)
        letters.insert(letters.begin(), char('A' + (n - 1) % 26));
    return letters;
}

void appendXmlEscaped(std::string &out, const QByteArray &text)
{
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
}

// What a cell's text needs besides its bytes: 1 for &, < and >, 2 for a
// control character, which XML cannot carry and a spreadsheet reads back
// from _xHHHH_ (as Excel writes it), 3 for the underscore, which may start
// such a code. Tab and line feed pass as they are.
constexpr std::array<unsigned char, 256> cellByteKinds = [] {
    std::array<unsigned char, 256> kinds{};
    for (int c = 0; c < 0x20; ++c)
        kinds[size_t(c)] = 2;
    kinds['\t'] = 0;
    kinds['\n'] = 0;
    kinds['&'] = 1;
    kinds['<'] = 1;
    kinds['>'] = 1;
    kinds['_'] = 3;
    return kinds;
}();

// A cell's text as XML character data, so that a spreadsheet reads back
// exactly the bytes given.
void appendCellText(std::string &out, const char *text, qsizetype size)
{
    constexpr qsizetype codeLength = 7; // _xHHHH_
    const auto isCode = [&](qsizetype at) {
        return at + codeLength <= size && text[at + 1] == 'x' && isHexDigit(text[at + 2]) &&
               isHexDigit(text[at + 3]) && isHexDigit(text[at + 4]) && isHexDigit(text[at + 5]) &&
               text[at + 6] == '_';
    };
    qsizetype plain = 0;
    for (qsizetype at = 0; at < size; ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        const unsigned char kind = cellByteKinds[byte];
        if (kind == 0)
            continue;
        out.append(text + plain, size_t(at - plain));
        plain = at + 1;
        if (kind == 1) {
            out += byte == '&' ? "&amp;" : byte == '<' ? "&lt;" : "&gt;";
        } else if (kind == 2) {
            char code[8];
            std::snprintf(code, sizeof code, "_x%04X_", unsigned(byte));
            out += code;
        } else {
            // A text's own _xHHHH_ keeps its underscore as the code of one.
            out += isCode(at) ? "_x005F_" : "_";
        }
    }
    out.append(text + plain, size_t(size - plain));
}

// Raw deflate (no zlib or gzip wrapping), as a ZIP entry holds it. A stream
// is compressed in pieces that are each a whole deflate stream of their
// own but the last: they end on a byte boundary without the final block,
// so that pieces compressed apart, in any order, join into one stream.
class Deflater
{
public:
    virtual ~Deflater() = default;
    enum class End { None, Piece, Stream };
    // Compresses the bytes onto out; End::Piece and End::Stream close the
    // piece, and the next bytes start a fresh one.
    virtual void compress(const char *data, size_t size, End end, std::string &out) = 0;
};

// Intel's ISA-L at level 1: a few times faster than zlib at its fastest,
// for a file some 10 % larger than zlib at its default.
class IsalDeflater final : public Deflater
{
public:
    IsalDeflater() : m_levelBuffer(ISAL_DEF_LVL1_DEFAULT) { reset(); }

    void compress(const char *data, size_t size, End end, std::string &out) override
    {
        m_stream.next_in = reinterpret_cast<uint8_t *>(const_cast<char *>(data));
        m_stream.avail_in = uint32_t(size);
        m_stream.flush = end == End::Piece ? SYNC_FLUSH : NO_FLUSH;
        m_stream.end_of_stream = end == End::Stream ? 1 : 0;
        do {
            const size_t before = out.size();
            const size_t room = std::max<size_t>(size / 2, 1 << 16);
            out.resize(before + room);
            m_stream.next_out = reinterpret_cast<uint8_t *>(out.data() + before);
            m_stream.avail_out = uint32_t(room);
            if (isal_deflate(&m_stream) != COMP_OK)
                throw QuorvaneError(QStringLiteral("无法压缩工作簿"));
            out.resize(before + room - m_stream.avail_out);
        } while (m_stream.avail_in > 0 || m_stream.avail_out == 0 ||
                 (end == End::Stream && m_stream.internal_state.state != ZSTATE_END));
        if (end != End::None)
            reset();
    }

private:
    void reset()
    {
        isal_deflate_init(&m_stream);
        m_stream.level = 1;
        m_stream.level_buf = m_levelBuffer.data();
        m_stream.level_buf_size = uint32_t(m_levelBuffer.size());
        m_stream.gzip_flag = IGZIP_DEFLATE;
    }

    std::vector<uint8_t> m_levelBuffer;
    isal_zstream m_stream{};
};

// zlib at a given level, for comparison.
class ZlibDeflater final : public Deflater
{
public:
    explicit ZlibDeflater(int level) : m_level(level) { reset(); }
    ~ZlibDeflater() override { deflateEnd(&m_stream); }

    void compress(const char *data, size_t size, End end, std::string &out) override
    {
        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        m_stream.avail_in = uInt(size);
        const int flush = end == End::Piece    ? Z_SYNC_FLUSH
                          : end == End::Stream ? Z_FINISH
                                               : Z_NO_FLUSH;
        int status = Z_OK;
        do {
            const size_t before = out.size();
            const size_t room = std::max<size_t>(size / 2, 1 << 16);
            out.resize(before + room);
            m_stream.next_out = reinterpret_cast<Bytef *>(out.data() + before);
            m_stream.avail_out = uInt(room);
            status = deflate(&m_stream, flush);
            if (status == Z_STREAM_ERROR)
                throw QuorvaneError(QStringLiteral("无法压缩工作簿"));
            out.resize(before + room - m_stream.avail_out);
        } while (m_stream.avail_in > 0 || m_stream.avail_out == 0 ||
                 (end == End::Stream && status != Z_STREAM_END));
        if (end != End::None) {
            deflateEnd(&m_stream);
            reset();
        }
    }

private:
    void reset()
    {
        m_stream = z_stream{};
        if (deflateInit2(&m_stream, m_level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw QuorvaneError(QStringLiteral("内存不足"));
    }

    int m_level;
    z_stream m_stream{};
};

} // namespace

namespace TableExport {

Format formatForFile(const QString &fileName)
{
    return QFileInfo(fileName).suffix().compare(QLatin1String("xlsx"), Qt::CaseInsensitive) == 0
               ? Format::Xlsx
               : Format::Csv;
}

QString suffix(Format format)
{
    return format == Format::Xlsx ? QStringLiteral("xlsx") : QStringLiteral("csv");
}

QString proposedFileName(const SearchCriteria &criteria, const QDate &date, Format format)
{
    return proposedFileName(criteria, date, suffix(format));
}

QString proposedFileName(const SearchCriteria &raw, const QDate &date, const QString &suffix)
{
    const SearchCriteria criteria = raw.normalized();
    QStringList parts{QStringLiteral("外商企业")};
    for (const QString &value : {criteria.tradeCode, criteria.businessScope, criteria.companyName,
                                 criteria.trade, criteria.province, criteria.address}) {
        if (value.isEmpty())
            continue;
        QString part = value.left(maxNamePart);
        // What Windows or a shell cannot take in a name, and line breaks.
        for (QChar &c : part) {
            if (c.unicode() < 0x20 || QStringLiteral("\\/:*?\"<>|").contains(c))
                c = QLatin1Char('_');
        }
        parts << part;
    }
    parts << date.toString(QStringLiteral("yyyyMMdd"));
    return parts.join(QLatin1Char('_')) + QLatin1Char('.') + suffix;
}

QString tooManyRowsMessage(qint64 rows)
{
    return QStringLiteral(
               "结果有 %1 行，超过 Excel 工作表最多能容纳的 %2 行数据；请改为导出 CSV 文件")
        .arg(rows)
        .arg(maxXlsxRows);
}

// CSV

CsvWriter::CsvWriter(QIODevice *device, Options options) : m_device(device), m_options(options)
{
    m_buffer.reserve(csvFlushSize + 4096);
    if (m_options.byteOrderMark)
        m_buffer.append("\xEF\xBB\xBF");
}

bool CsvWriter::looksLikeFormula(std::string_view text)
{
    if (text.empty())
        return false;
    switch (text.front()) {
    case '=':
    case '@':
    case '\t':
    case '\r':
        return true;
    case '+':
    case '-':
        return text.find_first_not_of("0123456789 .-/()", 1) != std::string_view::npos;
    default:
        return false;
    }
}

void CsvWriter::appendField(const char *data, qsizetype size)
{
    if (m_options.guardFormulas && looksLikeFormula(std::string_view(data, size_t(size)))) {
        m_guarded.assign(1, '\'');
        m_guarded.append(data, size_t(size));
        data = m_guarded.data();
        size = qsizetype(m_guarded.size());
    }
    const char *end = data + size;
    const bool quote = std::find_if(data, end, [](char c) {
                           return c == ',' || c == '"' || c == '\n' || c == '\r';
                       }) != end;
    if (!quote) {
        m_buffer.append(data, size_t(size));
        return;
    }
    m_buffer.push_back('"');
    for (const char *p = data; p != end;) {
        const char *q = static_cast<const char *>(std::memchr(p, '"', size_t(end - p)));
        if (!q) {
            m_buffer.append(p, end);
            break;
        }
        m_buffer.append(p, q + 1);
        m_buffer.push_back('"');
        p = q + 1;
    }
    m_buffer.push_back('"');
}

void CsvWriter::endRecord()
{
    m_buffer.append(m_options.crlf ? "\r\n" : "\n");
    if (m_buffer.size() >= csvFlushSize)
        flush();
}

void CsvWriter::flush()
{
    writeAll(m_device, m_buffer.data(), qint64(m_buffer.size()));
    m_buffer.clear();
}

void CsvWriter::writeHeader(const QStringList &names)
{
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (i > 0)
            m_buffer.push_back(',');
        const QByteArray name = names[i].toUtf8();
        appendField(name.constData(), name.size());
    }
    endRecord();
}

void CsvWriter::writeRow(std::span<const FieldView> row)
{
    for (size_t i = 0; i < row.size(); ++i) {
        if (i > 0)
            m_buffer.push_back(',');
        if (!row[i].isNull())
            appendField(row[i].data, row[i].size);
    }
    endRecord();
}

bool CsvWriter::finish(const Progress &)
{
    flush();
    return true;
}

// XLSX

namespace {

// The parts of a workbook of one sheet besides the sheet itself.
const char *const contentTypesXml =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
    R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
    R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)"
    R"(</Types>)";
const char *const packageRelationsXml =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
    R"(</Relationships>)";
const char *const workbookRelationsXml =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
    R"(</Relationships>)";
// Style 1 is the header's bold.
const char *const stylesXml =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<fonts count="2"><font><sz val="11"/><name val="Calibri"/><family val="2"/></font>)"
    R"(<font><b/><sz val="11"/><name val="Calibri"/><family val="2"/></font></fonts>)"
    R"(<fills count="2"><fill><patternFill patternType="none"/></fill>)"
    R"(<fill><patternFill patternType="gray125"/></fill></fills>)"
    R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
    R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
    R"(<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
    R"(<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/></cellXfs>)"
    R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>)"
    R"(</styleSheet>)";

// The sheet's XML goes to the compressor in pieces of about this size.
constexpr size_t xmlPieceSize = 1 << 20;

bool isXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

struct XlsxWriter::Workbook
{
    QIODevice *device = nullptr;
    std::string sheetName;
    std::unique_ptr<Deflater> deflater;
    // The sheet's rows, compressed, until the columns' widths are known:
    // the widths come before the rows in the sheet. A temporary file that a
    // killed run leaves is removed by the next.
    std::unique_ptr<OutputFile::Temporary> rowsFile;
    QFile rows;
    std::string xml;
    std::string packed;
    quint64 rowsSize = 0;
    quint64 rowsPacked = 0;
    uint32_t rowsCrc = 0;
    std::vector<double> widths;
    std::vector<std::string> letters;
    quint64 nextRow = 0;

    // The sheet as the archive reads it: head, rows, tail.
    std::string head;
    std::string tail;
    uint32_t sheetCrc = 0;
    quint64 sheetSize = 0;
    QFile rowsIn;
    quint64 readOffset = 0;
    zip_error_t readError{};
    const Progress *progress = nullptr;
    qint64 progressTotal = 0;
    bool cancelled = false;

    void writeRows(Deflater::End end)
    {
        rowsCrc =
            crc32_gzip_refl(rowsCrc, reinterpret_cast<const uint8_t *>(xml.data()), xml.size());
        rowsSize += xml.size();
        deflater->compress(xml.data(), xml.size(), end, packed);
        xml.clear();
        if (!packed.empty() &&
            rows.write(packed.data(), qint64(packed.size())) != qint64(packed.size()))
            throw QuorvaneError(
                QStringLiteral("%1（%2）").arg(temporaryFolderFailure(), rows.errorString()));
        rowsPacked += packed.size();
        packed.clear();
    }

    void cell(size_t column, const char *text, qsizetype size, bool header)
    {
        if (letters.size() <= column)
            letters.resize(column + 1);
        if (letters[column].empty())
            letters[column] = columnLetters(column);
        xml += "<c r=\"";
        xml += letters[column];
        xml += std::to_string(nextRow + 1);
        xml += header ? "\" s=\"1\" t=\"inlineStr\"><is><t" : "\" t=\"inlineStr\"><is><t";
        xml += isXmlSpace(text[0]) || isXmlSpace(text[size - 1]) ? " xml:space=\"preserve\">" : ">";
        appendCellText(xml, text, size);
        xml += "</t></is></c>";
        if (widths.size() <= column)
            widths.resize(column + 1, minColumnWidth);
        widths[column] = std::max(widths[column], displayWidth(text, size));
    }

    QString reference() const
    {
        const size_t columns = std::max<size_t>(widths.size(), 1);
        return QStringLiteral("A1:%1%2")
            .arg(QString::fromStdString(columnLetters(columns - 1)))
            .arg(std::max<quint64>(nextRow, 1));
    }

    static zip_int64_t readSheet(void *state, void *data, zip_uint64_t length,
                                 zip_source_cmd_t command);
    zip_int64_t read(char *data, zip_uint64_t length);
};

zip_int64_t XlsxWriter::Workbook::readSheet(void *state, void *data, zip_uint64_t length,
                                            zip_source_cmd_t command)
{
    auto *d = static_cast<Workbook *>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        d->readOffset = 0;
        d->rowsIn.setFileName(d->rows.fileName());
        if (!d->rowsIn.open(QIODevice::ReadOnly)) {
            zip_error_set(&d->readError, ZIP_ER_OPEN, 0);
            return -1;
        }
        return 0;
    case ZIP_SOURCE_READ:
        return d->read(static_cast<char *>(data), length);
    case ZIP_SOURCE_CLOSE:
        d->rowsIn.close();
        return 0;
    case ZIP_SOURCE_STAT: {
        auto *stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &d->readError);
        if (!stat)
            return -1;
        zip_stat_init(stat);
        // Already deflated: the archive takes the bytes as they are.
        stat->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD |
                      ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_MTIME;
        stat->size = d->sheetSize;
        stat->comp_size = d->head.size() + d->rowsPacked + d->tail.size();
        stat->crc = d->sheetCrc;
        stat->comp_method = ZIP_CM_DEFLATE;
        stat->encryption_method = ZIP_EM_NONE;
        stat->mtime = std::time(nullptr);
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&d->readError, data, length);
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              zip_source_cmd_t(-1));
    default:
        zip_error_set(&d->readError, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

zip_int64_t XlsxWriter::Workbook::read(char *data, zip_uint64_t length)
{
    // Told at every piece, so that a cancel stops the archive at once.
    if (*progress && !(*progress)(qint64(readOffset), progressTotal)) {
        cancelled = true;
        zip_error_set(&readError, ZIP_ER_CANCELLED, 0);
        return -1;
    }
    const quint64 rowsEnd = head.size() + rowsPacked;
    const quint64 total = rowsEnd + tail.size();
    length = std::min<zip_uint64_t>(length, total - readOffset);
    zip_uint64_t done = 0;
    while (done < length) {
        const quint64 at = readOffset + done;
        zip_uint64_t n = 0;
        if (at < head.size()) {
            n = std::min<zip_uint64_t>(length - done, head.size() - at);
            std::memcpy(data + done, head.data() + at, n);
        } else if (at < rowsEnd) {
            const qint64 got = rowsIn.read(
                data + done, qint64(std::min<zip_uint64_t>(length - done, rowsEnd - at)));
            if (got <= 0) {
                zip_error_set(&readError, ZIP_ER_READ, 0);
                return -1;
            }
            n = zip_uint64_t(got);
        } else {
            n = std::min<zip_uint64_t>(length - done, total - at);
            std::memcpy(data + done, tail.data() + (at - rowsEnd), n);
        }
        done += n;
    }
    readOffset += done;
    return zip_int64_t(done);
}

XlsxWriter::XlsxWriter(QIODevice *device, const QString &sheetName, Deflate deflate)
    : d(std::make_unique<Workbook>())
{
    d->device = device;
    d->sheetName = sheetName.toStdString();
    if (deflate == Deflate::IsaL1)
        d->deflater = std::make_unique<IsalDeflater>();
    else
        d->deflater = std::make_unique<ZlibDeflater>(deflate == Deflate::Zlib1 ? 1 : 6);
    OutputFile::Temporary::removeLeftovers(QDir::tempPath(), temporaryPrefix, rowsSuffix);
    d->rowsFile =
        std::make_unique<OutputFile::Temporary>(QDir::tempPath(), temporaryPrefix, rowsSuffix);
    d->rows.setFileName(d->rowsFile->fileName());
    if (!d->rows.open(QIODevice::ReadWrite))
        throw QuorvaneError(
            QStringLiteral("无法在临时文件夹“%1”中创建文件（%2）")
                .arg(QDir::toNativeSeparators(QDir::tempPath()), d->rows.errorString()));
    d->xml.reserve(xmlPieceSize + (1 << 16));
    d->xml += "<row r=\"1\">";
}

XlsxWriter::~XlsxWriter()
{
    zip_error_fini(&d->readError);
}

void XlsxWriter::writeHeader(const QStringList &names)
{
    d->widths.assign(size_t(names.size()), minColumnWidth);
    for (qsizetype c = 0; c < names.size(); ++c) {
        const QByteArray name = names[c].toUtf8();
        if (!name.isEmpty())
            d->cell(size_t(c), name.constData(), name.size(), true);
    }
    d->xml += "</row>";
    ++d->nextRow;
}

void XlsxWriter::writeRow(std::span<const FieldView> row)
{
    if (d->nextRow > quint64(maxXlsxRows))
        throw QuorvaneError(tooManyRowsMessage(qint64(d->nextRow)));
    d->xml += "<row r=\"";
    d->xml += std::to_string(d->nextRow + 1);
    d->xml += "\">";
    for (size_t c = 0; c < row.size(); ++c) {
        const FieldView &value = row[c];
        if (value.isNull() || value.size == 0)
            continue;
        if (value.size > maxCellCharacters &&
            utf16Length(value.data, value.size) > maxCellCharacters)
            throw QuorvaneError(
                QStringLiteral("第 %1 行第 %2 列的值超过 Excel 单元格最多能容纳的 %3 个字符")
                    .arg(d->nextRow)
                    .arg(c + 1)
                    .arg(maxCellCharacters));
        d->cell(c, value.data, value.size, false);
    }
    d->xml += "</row>";
    ++d->nextRow;
    if (d->xml.size() >= xmlPieceSize)
        d->writeRows(Deflater::End::None);
}

bool XlsxWriter::finish(const Progress &progress)
{
    d->writeRows(Deflater::End::Piece);
    if (!d->rows.flush())
        throw QuorvaneError(
            QStringLiteral("%1（%2）").arg(temporaryFolderFailure(), d->rows.errorString()));

    const QByteArray reference = d->reference().toLatin1();
    std::string head =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        "\n"
        R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
        R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)";
    head += "<dimension ref=\"" + reference.toStdString() + "\"/>";
    // The header row stays in sight.
    head += R"(<sheetViews><sheetView tabSelected="1" workbookViewId="0">)"
            R"(<pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/>)"
            R"(<selection pane="bottomLeft"/></sheetView></sheetViews>)"
            R"(<sheetFormatPr defaultRowHeight="15"/>)";
    if (!d->widths.empty()) {
        head += "<cols>";
        for (size_t c = 0; c < d->widths.size(); ++c) {
            const double width = std::min(d->widths[c] + columnPadding, maxColumnWidth);
            head += "<col min=\"" + std::to_string(c + 1) + "\" max=\"" + std::to_string(c + 1) +
                    "\" width=\"" + QByteArray::number(width).toStdString() +
                    "\" customWidth=\"1\"/>";
        }
        head += "</cols>";
    }
    head += "<sheetData>";
    std::string tail = "</sheetData>";
    if (!d->widths.empty())
        tail += "<autoFilter ref=\"" + reference.toStdString() + "\"/>";
    tail +=
        R"(<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>)"
        "</worksheet>";
    const auto crcOf = [](const std::string &text) {
        return crc32_gzip_refl(0, reinterpret_cast<const uint8_t *>(text.data()), text.size());
    };
    d->sheetCrc =
        uint32_t(crc32_combine(crc32_combine(crcOf(head), d->rowsCrc, z_off_t(d->rowsSize)),
                               crcOf(tail), z_off_t(tail.size())));
    d->sheetSize = head.size() + d->rowsSize + tail.size();
    d->deflater->compress(head.data(), head.size(), Deflater::End::Piece, d->head);
    d->deflater->compress(tail.data(), tail.size(), Deflater::End::Stream, d->tail);

    std::string workbookXml =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        "\n"
        R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
        R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
        R"(<bookViews><workbookView/></bookViews><sheets><sheet name=")";
    appendXmlEscaped(workbookXml, QByteArray::fromStdString(d->sheetName));
    workbookXml += R"(" sheetId="1" r:id="rId1"/></sheets>)";
    if (!d->widths.empty()) {
        // Excel finds the autofilter's range through this name.
        QByteArray quoted = QByteArray::fromStdString(d->sheetName);
        quoted.replace('\'', "''");
        const QByteArray absolute =
            reference.split(':').first().insert(1, '$').insert(0, '$') + ':' + [&] {
                QByteArray end = reference.split(':').last();
                qsizetype digits = 0;
                while (digits < end.size() && !std::isdigit(end[digits]))
                    ++digits;
                return end.insert(digits, '$').insert(0, '$');
            }();
        workbookXml +=
            R"(<definedNames><definedName name="_xlnm._FilterDatabase" localSheetId="0" hidden="1">)";
        appendXmlEscaped(workbookXml, '\'' + quoted + "'!" + absolute);
        workbookXml += "</definedName></definedNames>";
    }
    workbookXml += "</workbook>";

    // The archive is assembled in a file of its own and then copied to the
    // device, which may be a QSaveFile: a cancel stops either step.
    OutputFile::Temporary::removeLeftovers(QDir::tempPath(), temporaryPrefix, archiveSuffix);
    const OutputFile::Temporary archiveFile(QDir::tempPath(), temporaryPrefix, archiveSuffix);
    int openError = 0;
    zip_t *archive = zip_open(QFile::encodeName(archiveFile.fileName()).constData(),
                              ZIP_CREATE | ZIP_TRUNCATE, &openError);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, openError);
        const QString message = zipFailure(&error);
        zip_error_fini(&error);
        throw QuorvaneError(message);
    }
    const auto fail = [archive] {
        const QString message = zipFailure(zip_get_error(archive));
        zip_discard(archive);
        throw QuorvaneError(message);
    };
    const auto addPart = [&](const char *name, const char *data, size_t size) {
        zip_source_t *source = zip_source_buffer(archive, data, size, 0);
        if (!source)
            fail();
        if (zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);
            fail();
        }
    };
    addPart("[Content_Types].xml", contentTypesXml, std::strlen(contentTypesXml));
    addPart("_rels/.rels", packageRelationsXml, std::strlen(packageRelationsXml));
    addPart("xl/workbook.xml", workbookXml.data(), workbookXml.size());
    addPart("xl/_rels/workbook.xml.rels", workbookRelationsXml, std::strlen(workbookRelationsXml));
    addPart("xl/styles.xml", stylesXml, std::strlen(stylesXml));
    zip_source_t *sheet = zip_source_function(archive, &Workbook::readSheet, d.get());
    if (!sheet)
        fail();
    if (zip_file_add(archive, "xl/worksheets/sheet1.xml", sheet, ZIP_FL_ENC_UTF_8) < 0) {
        zip_source_free(sheet);
        fail();
    }
    const qint64 sheetPacked = qint64(d->head.size() + d->rowsPacked + d->tail.size());
    d->progress = &progress;
    d->progressTotal = 2 * sheetPacked;
    d->cancelled = false;
    if (zip_close(archive) < 0) {
        if (d->cancelled) {
            zip_discard(archive);
            return false;
        }
        fail();
    }

    QFile built(archiveFile.fileName());
    if (!built.open(QIODevice::ReadOnly))
        throw QuorvaneError(
            QStringLiteral("%1（%2）").arg(temporaryFolderFailure(), built.errorString()));
    const qint64 total = sheetPacked + built.size();
    QByteArray chunk;
    while (!built.atEnd()) {
        if (progress && !progress(sheetPacked + built.pos(), total))
            return false;
        chunk = built.read(copyChunkSize);
        if (chunk.isEmpty() && built.error() != QFileDevice::NoError)
            throw QuorvaneError(
                QStringLiteral("%1（%2）").arg(temporaryFolderFailure(), built.errorString()));
        writeAll(d->device, chunk.constData(), chunk.size());
    }
    return !progress || progress(total, total);
}

// Writing a file

Source fromQuery(const Query &query)
{
    Source source;
    source.columns = query.fieldNames();
    source.rows = query.isOpen() ? query.recordCount() : 0;
    source.walk = [&query](const RowVisitor &visit) { return query.forEachRow(visit); };
    return source;
}

Source fromStatement(Connection &connection, const QString &sql)
{
    // The statement goes before the database it was prepared on.
    struct Running
    {
        std::shared_ptr<SqliteDatabase> db;
        SqliteStatement statement;
    };
    auto running = std::make_shared<Running>();
    running->db = connection.database();
    running->statement = SqliteStatement(running->db->handle(), sql.toUtf8());
    Source source;
    for (int c = 0; c < running->statement.columnCount(); ++c)
        source.columns << running->statement.columnName(c);
    source.walk = [running](const RowVisitor &visit) {
        running->statement.reset();
        const bool finished = streamRows(running->statement, visit);
        running->statement.reset();
        return finished;
    };
    return source;
}

qint64 writeCsv(const Source &source, QIODevice *device, CsvWriter::Options options)
{
    qint64 rows = 0;
    try {
        CsvWriter writer(device, options);
        writer.writeHeader(source.columns);
        source.walk([&](std::span<const FieldView> row) {
            writer.writeRow(row);
            ++rows;
            return true;
        });
        writer.finish();
    } catch (const DeviceWriteError &) {
        throw QuorvaneError(QStringLiteral("无法写出结果：%1").arg(device->errorString()));
    }
    return rows;
}

bool exportTable(const Source &source, const QString &fileName, Format format,
                 const Progress &progress, const Progress &finishing, CsvWriter::Options csvOptions)
{
    if (format == Format::Xlsx && source.rows > maxXlsxRows)
        throw QuorvaneError(tooManyRowsMessage(source.rows));
    OutputFile::check(fileName);

    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw QuorvaneError(FileMessages::cannotSave(file, true));
    // The temporary file takes the name with these.
    if (!file.setPermissions(OutputFile::permissions(fileName)))
        throw QuorvaneError(FileMessages::cannotSave(file, true));

    bool cancelled = false;
    try {
        std::unique_ptr<Writer> writer;
        if (format == Format::Xlsx)
            writer = std::make_unique<XlsxWriter>(&file);
        else
            writer = std::make_unique<CsvWriter>(&file, csvOptions);
        writer->writeHeader(source.columns);
        qint64 done = 0;
        if (progress && !progress(0, source.rows))
            cancelled = true;
        if (!cancelled) {
            source.walk([&](std::span<const FieldView> row) {
                writer->writeRow(row);
                ++done;
                if (progress && done % progressEvery == 0 && !progress(done, source.rows))
                    cancelled = true;
                return !cancelled;
            });
        }
        if (!cancelled && progress && !progress(done, source.rows))
            cancelled = true;
        // Finishing tells finishing of the bytes; without it, the rows'
        // progress is asked again so that a cancel still stops it.
        const Progress finish =
            finishing  ? finishing
            : progress ? Progress([&](qint64, qint64) { return progress(done, source.rows); })
                       : Progress();
        if (cancelled || !writer->finish(finish)) {
            file.cancelWriting();
            return false;
        }
    } catch (const DeviceWriteError &) {
        throw QuorvaneError(FileMessages::cannotSave(file, false));
    }
    if (!file.commit())
        throw QuorvaneError(FileMessages::cannotSave(file, false));
    return true;
}

} // namespace TableExport
