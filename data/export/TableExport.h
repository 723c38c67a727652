#pragma once

#include "data/export/CsvWriter.h"
#include "data/export/Writer.h"

#include <QString>
#include <QStringList>

#include <functional>

class Connection;

// A result taken out of the program, as a spreadsheet or as CSV: the column
// names, then every row, streamed in one pass so that a million rows cost
// no more memory than ten. The writers are CsvWriter and XlsxWriter.
namespace TableExport {

enum class Format { Csv, Xlsx };

// By the file's suffix: .xlsx is a workbook, anything else CSV.
Format formatForFile(const QString &fileName);
QString suffix(Format format);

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

} // namespace TableExport
