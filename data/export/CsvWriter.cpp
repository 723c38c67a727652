/*
 * Writes CSV into a byte buffer, and hands the buffer to the device after a record once it reaches
 * a megabyte, and again on finish. Each header name and cell goes through appendField, which may
 * guard it against formulas and then quotes it. endRecord ends the line.
 */
#include "data/export/CsvWriter.h"

#include <algorithm>
#include <cstring>

namespace {

// The CSV buffer goes to the device in pieces of this size.
constexpr size_t csvFlushSize = 1 << 20;

} // namespace

namespace TableExport {

CsvWriter::CsvWriter(QIODevice *device, Options options) : m_device(device), m_options(options)
{
    // Reserved a little past the flush size, because the buffer is flushed only after the record
    // that crosses that size.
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
        // A sign followed only by number or telephone characters stays unguarded: "-1.5" and "-"
        // pass as they are, while "-A1" gets the apostrophe.
        return text.find_first_not_of("0123456789 .-/()", 1) != std::string_view::npos;
    default:
        return false;
    }
}

void CsvWriter::appendField(const char *data, qsizetype size)
{
    if (m_options.guardFormulas && looksLikeFormula(std::string_view(data, size_t(size)))) {
        // The guarded copy lives in a member so that its storage is reused from field to field;
        // the quoting below then reads from it.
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
        // Each quote is copied and then written once more, which doubles it: a"b becomes "a""b".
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
    // Since the check runs only at record ends, the buffer can exceed the flush size by one
    // record.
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

} // namespace TableExport
