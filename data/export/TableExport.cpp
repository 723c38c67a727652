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

#include <xlsxwriter.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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
// The workbook being built, in the temporary folder.
const QString workbookPrefix = QStringLiteral("quorvane-");
const QString workbookSuffix = QStringLiteral(".xlsx");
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

// A spreadsheet reads _xHHHH_ in a text as the character HHHH, and
// libxlsxwriter writes a text's own _xHHHH_ as it is: such a text would
// come back changed. Its underscore is written as _x005F_, which reads back
// as the underscore. Returns false, touching nothing, when there is none.
bool escapeCharacterCodes(const char *text, qsizetype size, std::string &escaped)
{
    constexpr qsizetype codeLength = 7; // _xHHHH_
    const auto isCode = [&](qsizetype at) {
        return at + codeLength <= size && text[at] == '_' && text[at + 1] == 'x' &&
               isHexDigit(text[at + 2]) && isHexDigit(text[at + 3]) && isHexDigit(text[at + 4]) &&
               isHexDigit(text[at + 5]) && text[at + 6] == '_';
    };
    const void *first = std::memchr(text, '_', size_t(size));
    if (!first)
        return false;
    bool found = false;
    for (qsizetype at = static_cast<const char *>(first) - text; at < size; ++at) {
        if (isCode(at)) {
            found = true;
            break;
        }
    }
    if (!found)
        return false;
    escaped.clear();
    for (qsizetype at = 0; at < size; ++at) {
        if (isCode(at))
            escaped += "_x005F";
        escaped += text[at];
    }
    return true;
}

QString xlsxFailure(lxw_error error)
{
    QString cause;
    switch (error) {
    case LXW_ERROR_CREATING_XLSX_FILE:
    case LXW_ERROR_CREATING_TMPFILE:
    case LXW_ERROR_READING_TMPFILE:
    case LXW_ERROR_ZIP_FILE_OPERATION:
    case LXW_ERROR_ZIP_FILE_ADD:
    case LXW_ERROR_ZIP_CLOSE:
        cause = QStringLiteral("无法写入临时文件夹“%1”，磁盘可能已满")
                    .arg(QDir::toNativeSeparators(QDir::tempPath()));
        break;
    case LXW_ERROR_MEMORY_MALLOC_FAILED:
        cause = QStringLiteral("内存不足");
        break;
    default:
        cause = QStringLiteral("无法生成工作簿");
        break;
    }
    return QStringLiteral("%1（%2）").arg(cause, QString::fromUtf8(lxw_strerror(error)));
}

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

QString proposedFileName(const SearchCriteria &raw, const QDate &date, Format format)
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
    return parts.join(QLatin1Char('_')) + QLatin1Char('.') + suffix(format);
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

void CsvWriter::finish()
{
    flush();
}

// XLSX

struct XlsxWriter::Workbook
{
    QIODevice *device = nullptr;
    std::unique_ptr<OutputFile::Temporary> output;
    QByteArray outputName;
    QByteArray tempFolder;
    QByteArray sheetName;
    lxw_workbook *workbook = nullptr;
    lxw_worksheet *sheet = nullptr;
    lxw_format *bold = nullptr;
    std::vector<double> widths;
    lxw_row_t nextRow = 0;
    std::string escaped;

    void check(lxw_error error) const
    {
        if (error != LXW_NO_ERROR)
            throw QuorvaneError(xlsxFailure(error));
    }
};

XlsxWriter::XlsxWriter(QIODevice *device, const QString &sheetName)
    : d(std::make_unique<Workbook>())
{
    d->device = device;
    // libxlsxwriter writes to a path of its own choosing; the finished
    // workbook is then copied to the device, which may be a QSaveFile. An
    // export killed on the way leaves its workbook, which the next removes.
    OutputFile::Temporary::removeLeftovers(QDir::tempPath(), workbookPrefix, workbookSuffix);
    d->output =
        std::make_unique<OutputFile::Temporary>(QDir::tempPath(), workbookPrefix, workbookSuffix);
    d->outputName = QFile::encodeName(d->output->fileName());
    d->tempFolder = QFile::encodeName(QDir::tempPath());
    d->sheetName = sheetName.toUtf8();

    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = d->tempFolder.data();
    // Long scopes on a million rows can pass the 4 GiB of plain ZIP.
    options.use_zip64 = LXW_TRUE;
    d->workbook = workbook_new_opt(d->outputName.constData(), &options);
    if (!d->workbook)
        throw QuorvaneError(xlsxFailure(LXW_ERROR_MEMORY_MALLOC_FAILED));
    d->sheet = workbook_add_worksheet(d->workbook, d->sheetName.constData());
    if (!d->sheet)
        throw QuorvaneError(xlsxFailure(LXW_ERROR_CREATING_TMPFILE));
    d->bold = workbook_add_format(d->workbook);
    format_set_bold(d->bold);
}

XlsxWriter::~XlsxWriter()
{
    // Not finished: a cancel or a failure. The workbook is dropped unwritten.
    if (d->workbook) {
        // In constant-memory mode each sheet's rows wait in a file deleted
        // as it is made; only closing the workbook closes it, freeing does
        // not, and the space would stay taken until the program ends.
        if (d->sheet && d->sheet->optimize_tmpfile) {
            std::fclose(d->sheet->optimize_tmpfile);
            d->sheet->optimize_tmpfile = nullptr;
        }
        lxw_workbook_free(d->workbook);
    }
}

void XlsxWriter::writeHeader(const QStringList &names)
{
    d->widths.assign(size_t(names.size()), minColumnWidth);
    for (qsizetype c = 0; c < names.size(); ++c) {
        const QByteArray name = names[c].toUtf8();
        d->check(
            worksheet_write_string(d->sheet, d->nextRow, lxw_col_t(c), name.constData(), d->bold));
        d->widths[size_t(c)] =
            std::max(d->widths[size_t(c)], displayWidth(name.constData(), name.size()));
    }
    ++d->nextRow;
}

void XlsxWriter::writeRow(std::span<const FieldView> row)
{
    if (d->nextRow > lxw_row_t(maxXlsxRows))
        throw QuorvaneError(tooManyRowsMessage(qint64(d->nextRow)));
    if (d->widths.size() < row.size())
        d->widths.resize(row.size(), minColumnWidth);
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
        const char *text = value.data;
        if (escapeCharacterCodes(value.data, value.size, d->escaped))
            text = d->escaped.c_str();
        d->check(worksheet_write_string(d->sheet, d->nextRow, lxw_col_t(c), text, nullptr));
        d->widths[c] = std::max(d->widths[c], displayWidth(value.data, value.size));
    }
    ++d->nextRow;
}

void XlsxWriter::finish()
{
    const auto columns = lxw_col_t(d->widths.size());
    for (lxw_col_t c = 0; c < columns; ++c)
        d->check(worksheet_set_column(
            d->sheet, c, c, std::min(d->widths[c] + columnPadding, maxColumnWidth), nullptr));
    worksheet_freeze_panes(d->sheet, 1, 0);
    if (columns > 0)
        d->check(worksheet_autofilter(d->sheet, 0, 0, d->nextRow - 1, columns - 1));

    lxw_workbook *workbook = std::exchange(d->workbook, nullptr);
    d->check(workbook_close(workbook));

    QFile built(d->output->fileName());
    if (!built.open(QIODevice::ReadOnly))
        throw QuorvaneError(xlsxFailure(LXW_ERROR_READING_TMPFILE));
    QByteArray chunk;
    while (!built.atEnd()) {
        chunk = built.read(copyChunkSize);
        if (chunk.isEmpty() && built.error() != QFileDevice::NoError)
            throw QuorvaneError(xlsxFailure(LXW_ERROR_READING_TMPFILE));
        writeAll(d->device, chunk.constData(), chunk.size());
    }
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
                 const Progress &progress, CsvWriter::Options csvOptions)
{
    if (format == Format::Xlsx && source.rows > maxXlsxRows)
        throw QuorvaneError(tooManyRowsMessage(source.rows));
    OutputFile::check(fileName);

    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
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
        if (cancelled) {
            file.cancelWriting();
            return false;
        }
        writer->finish();
    } catch (const DeviceWriteError &) {
        throw QuorvaneError(FileMessages::cannotSave(file, false));
    }
    if (!file.commit())
        throw QuorvaneError(FileMessages::cannotSave(file, false));
    return true;
}

} // namespace TableExport
