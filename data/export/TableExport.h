#pragma once

#include "data/search/Query.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

class Connection;
class QIODevice;
struct SearchCriteria;

// A result taken out of the program, as a spreadsheet or as CSV: the column
// names, then every row, streamed in one pass so that a million rows cost
// no more memory than ten.
namespace TableExport {

enum class Format { Csv, Xlsx };

// A worksheet holds 1,048,576 rows; one is the header.
inline constexpr qint64 maxXlsxRows = 1048575;

// By the file's suffix: .xlsx is a workbook, anything else CSV.
Format formatForFile(const QString &fileName);
QString suffix(Format format);

// "外商企业_电子_20261212.xlsx": the criteria present, in the search's own
// order, and the date, with whatever a file name cannot hold replaced.
// The same name for any other kind of file, by its suffix (the report's "pdf").
QString proposedFileName(const SearchCriteria &criteria, const QDate &date, Format format);
QString proposedFileName(const SearchCriteria &criteria, const QDate &date, const QString &suffix);

// Told of the rows (or bytes) written so far and their number; false cancels.
using Progress = std::function<bool(qint64 done, qint64 total)>;

// Takes a table row by row and writes it to a device. Row values must be
// followed by a NUL byte, as SQLite's and QByteArray's texts are.
class Writer
{
public:
    virtual ~Writer() = default;
    virtual void writeHeader(const QStringList &names) = 0;
    virtual void writeRow(std::span<const FieldView> row) = 0;
    // Writes whatever is still held, telling progress of the bytes. Returns
    // false when progress cancelled. Throws QuorvaneError.
    virtual bool finish(const Progress &progress = {}) = 0;
};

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

// An .xlsx workbook of one sheet named after the table: every value a
// text cell (so codes keep their leading zeros and long numbers all their
// digits), the header bold and frozen with an autofilter, columns as wide
// as their content. The sheet's XML is written here and deflated as the
// rows come, so that the rows' progress is the work's; libzip makes the
// archive of it in the temporary folder when finishing, and the archive
// is then copied to the device.
class XlsxWriter final : public Writer
{
public:
    // How the sheet is compressed. ISA-L is the program's; zlib's levels are
    // there to be measured against it.
    enum class Deflate { IsaL1, Zlib1, Zlib6 };

    explicit XlsxWriter(QIODevice *device, const QString &sheetName = QStringLiteral("外商"),
                        Deflate deflate = Deflate::IsaL1);
    ~XlsxWriter() override;

    void writeHeader(const QStringList &names) override;
    void writeRow(std::span<const FieldView> row) override;
    bool finish(const Progress &progress = {}) override;

private:
    struct Workbook;
    std::unique_ptr<Workbook> d;
};

// A table to write: its column names, its number of rows when known
// beforehand (-1 otherwise), and a walk over its rows in order.
struct Source
{
    QStringList columns;
    qint64 rows = -1;
    std::function<bool(const RowVisitor &)> walk;
};

// Every row of a row set in its order, every column in the table's order.
Source fromQuery(const Query &query);
// The rows of a statement as they come, without a row set. The statement
// is prepared at once (throws QuorvaneError when it is rejected) and runs
// when the rows are walked.
Source fromStatement(Connection &connection, const QString &sql);

// Writes the table as CSV to an open device, such as standard output, and
// returns its number of rows. Throws QuorvaneError when the device fails.
qint64 writeCsv(const Source &source, QIODevice *device, CsvWriter::Options options);

// Writes the table to a file, whole or not at all: the rows go to a
// temporary file that takes the name only once it is complete, so a
// failure or a cancel leaves no file, and an older file of that name as
// it was. progress hears of the rows, finishing of the bytes of the file
// once the rows are written (a workbook's archive). Returns false when
// either cancelled. Throws QuorvaneError with a message that names the
// file and the cause.
bool exportTable(const Source &source, const QString &fileName, Format format,
                 const Progress &progress = {}, const Progress &finishing = {},
                 CsvWriter::Options csvOptions = {});

// The message for a result too long for a worksheet.
QString tooManyRowsMessage(qint64 rows);

} // namespace TableExport
