#include "data/export/XlsxWriter.h"

#include "data/export/Deflater.h"
#include "data/export/ZipArchive.h"
#include "data/store/OutputFile.h"
#include "data/store/QuorvaneError.h"

#include <QDir>
#include <QFile>

#include <isa-l/crc.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// The temporary workbook is copied to its file in pieces of this size.
constexpr qint64 copyChunkSize = 1 << 20;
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

// A temporary file of the workbook could not be written; the cause, in the
// system's or libzip's words, follows.
QString temporaryFolderFailure(const QString &cause)
{
    return QStringLiteral("无法写入临时文件夹“%1”，磁盘可能已满（%2）")
        .arg(QDir::toNativeSeparators(QDir::tempPath()), cause);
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

// Every part's first line.
constexpr std::string_view xmlDeclaration =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n";
// The namespaces of the workbook's and the sheet's root elements.
constexpr std::string_view rootNamespaces =
    R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";

// A part of the workbook: the declaration, then its XML.
std::string xmlPart(std::string_view xml)
{
    std::string part(xmlDeclaration);
    part += xml;
    return part;
}

// A relationships part holding these relationships.
std::string relationshipsPart(std::string_view relationships)
{
    return xmlPart(
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
        std::string(relationships) + "</Relationships>");
}

// The parts of a workbook of one sheet besides the sheet itself.
const char *const contentTypesXml =
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
    R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
    R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)"
    R"(</Types>)";
const char *const packageRelationships =
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)";
const char *const workbookRelationships =
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)";
// Style 1 is the header's bold.
const char *const stylesXml =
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

namespace TableExport {

QString tooManyRowsMessage(qint64 rows)
{
    return QStringLiteral(
               "结果有 %1 行，超过 Excel 工作表最多能容纳的 %2 行数据；请改为导出 CSV 文件")
        .arg(rows)
        .arg(maxXlsxRows);
}

// The workbook being written; once its rows are in, also the sheet as the
// archive reads it: head, rows, tail, deflated apart.
struct XlsxWriter::Workbook final : ZipArchive::DeflatedPart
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

    std::string head;
    std::string tail;
    uint32_t sheetCrc = 0;
    quint64 sheetSize = 0;
    QFile rowsIn;
    quint64 readOffset = 0;

    void writeRows(Deflater::End end)
    {
        rowsCrc =
            crc32_gzip_refl(rowsCrc, reinterpret_cast<const uint8_t *>(xml.data()), xml.size());
        rowsSize += xml.size();
        deflater->compress(xml.data(), xml.size(), end, packed);
        xml.clear();
        if (!packed.empty() &&
            rows.write(packed.data(), qint64(packed.size())) != qint64(packed.size()))
            throw QuorvaneError(temporaryFolderFailure(rows.errorString()));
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

    quint64 size() const override { return sheetSize; }
    quint32 crc() const override { return sheetCrc; }
    quint64 packedSize() const override { return head.size() + rowsPacked + tail.size(); }
    bool open() override;
    qint64 read(char *data, quint64 length) override;
    void close() override { rowsIn.close(); }
};

bool XlsxWriter::Workbook::open()
{
    readOffset = 0;
    rowsIn.setFileName(rows.fileName());
    return rowsIn.open(QIODevice::ReadOnly);
}

qint64 XlsxWriter::Workbook::read(char *data, quint64 length)
{
    const quint64 rowsEnd = head.size() + rowsPacked;
    const quint64 total = rowsEnd + tail.size();
    length = std::min<quint64>(length, total - readOffset);
    quint64 done = 0;
    while (done < length) {
        const quint64 at = readOffset + done;
        quint64 n = 0;
        if (at < head.size()) {
            n = std::min<quint64>(length - done, head.size() - at);
            std::memcpy(data + done, head.data() + at, n);
        } else if (at < rowsEnd) {
            const qint64 got =
                rowsIn.read(data + done, qint64(std::min<quint64>(length - done, rowsEnd - at)));
            if (got <= 0)
                return -1;
            n = quint64(got);
        } else {
            n = std::min<quint64>(length - done, total - at);
            std::memcpy(data + done, tail.data() + (at - rowsEnd), n);
        }
        done += n;
    }
    readOffset += done;
    return qint64(done);
}

XlsxWriter::XlsxWriter(QIODevice *device, const QString &sheetName, Deflate deflate)
    : d(std::make_unique<Workbook>())
{
    d->device = device;
    d->sheetName = sheetName.toStdString();
    d->deflater = deflate == Deflate::IsaL1 ? Deflater::isal()
                                            : Deflater::zlib(deflate == Deflate::Zlib1 ? 1 : 6);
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

XlsxWriter::~XlsxWriter() = default;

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
        throw QuorvaneError(temporaryFolderFailure(d->rows.errorString()));

    const QByteArray reference = d->reference().toLatin1();
    std::string head = xmlPart("<worksheet " + std::string(rootNamespaces) + ">");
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

    std::string workbookXml = xmlPart("<workbook " + std::string(rootNamespaces) + ">");
    workbookXml += R"(<bookViews><workbookView/></bookViews><sheets><sheet name=")";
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
    const std::string contentTypes = xmlPart(contentTypesXml);
    const std::string packageRelations = relationshipsPart(packageRelationships);
    const std::string workbookRelations = relationshipsPart(workbookRelationships);
    const std::string styles = xmlPart(stylesXml);
    const qint64 sheetPacked = qint64(d->packedSize());
    try {
        ZipArchive archive(archiveFile.fileName());
        archive.add("[Content_Types].xml", contentTypes);
        archive.add("_rels/.rels", packageRelations);
        archive.add("xl/workbook.xml", workbookXml);
        archive.add("xl/_rels/workbook.xml.rels", workbookRelations);
        archive.add("xl/styles.xml", styles);
        archive.add("xl/worksheets/sheet1.xml", *d);
        // Reading the sheet counts as half the work left, copying the
        // archive as the other half.
        ZipArchive::Reading reading;
        if (progress)
            reading = [&](quint64 done) { return progress(qint64(done), 2 * sheetPacked); };
        if (!archive.close(reading))
            return false;
    } catch (const ZipArchive::Failure &failure) {
        throw QuorvaneError(temporaryFolderFailure(failure.cause));
    }

    QFile built(archiveFile.fileName());
    if (!built.open(QIODevice::ReadOnly))
        throw QuorvaneError(temporaryFolderFailure(built.errorString()));
    const qint64 total = sheetPacked + built.size();
    QByteArray chunk;
    while (!built.atEnd()) {
        if (progress && !progress(sheetPacked + built.pos(), total))
            return false;
        chunk = built.read(copyChunkSize);
        if (chunk.isEmpty() && built.error() != QFileDevice::NoError)
            throw QuorvaneError(temporaryFolderFailure(built.errorString()));
        writeAll(d->device, chunk.constData(), chunk.size());
    }
    return !progress || progress(total, total);
}

} // namespace TableExport
