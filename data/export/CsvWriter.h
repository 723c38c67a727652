#pragma once

#include "data/export/Writer.h"

#include <string>
#include <string_view>

namespace TableExport {

// RFC 4180: a field is quoted when it holds a comma, a quote or a line
// break, with its quotes doubled; NULL is an empty field. The byte-order
// mark is what makes Excel read the file as UTF-8.
//
// A spreadsheet opening the file runs a cell that starts with =, +, -, @,
// a tab or a carriage return as a formula, which can start programs. Such
// a cell (the column names too) gets an apostrophe in front, which shows
// it is text, unless it is a number or a telephone number: + or - followed
// only by digits, spaces, dots, hyphens, slashes and parentheses ("+86 10
// 6552 9988", "-1.5", "-"), which no spreadsheet can run.
class CsvWriter final : public Writer
{
public:
    struct Options
    {
        bool byteOrderMark = true;
        bool crlf = true;
        // Off: every cell as stored, formulas and all.
        bool guardFormulas = true;
    };

    // Whether a spreadsheet could take the text for a formula to run.
    static bool looksLikeFormula(std::string_view text);

    explicit CsvWriter(QIODevice *device) : CsvWriter(device, Options{}) {}
    CsvWriter(QIODevice *device, Options options);

    void writeHeader(const QStringList &names) override;
    void writeRow(std::span<const FieldView> row) override;
    bool finish(const Progress &progress = {}) override;

private:
    void appendField(const char *data, qsizetype size);
    void endRecord();
    void flush();

    QIODevice *m_device;
    Options m_options;
    std::string m_buffer;
    std::string m_guarded;
};

} // namespace TableExport
