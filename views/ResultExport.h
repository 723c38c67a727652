#pragma once

#include "data/export/TableExport.h"

#include <QString>

#include <optional>

class Query;
class QWidget;
struct SearchCriteria;

// 导出…: takes the current result out of the program as an Excel workbook
// or a CSV file. Every row in the row set's order and every column in the
// table's order; the row set stays on its current row.
namespace ResultExport {

// From this many rows on, the export shows its progress with a cancel button.
inline constexpr int progressThreshold = 300;

inline const QString xlsxFilter = QStringLiteral("Excel 工作簿 (*.xlsx)");
inline const QString csvFilter = QStringLiteral("CSV UTF-8（逗号分隔）(*.csv)");

// A file the result went to.
struct Written
{
    QString fileName;
    TableExport::Format format = TableExport::Format::Xlsx;
    qint64 rows = 0;
};

// Asks for a file, proposing a name made of the criteria and today's date,
// and writes the result there. Returns what it wrote, nothing when the
// user gave up. Throws QuorvaneError.
std::optional<Written> run(const Query &rows, const SearchCriteria &criteria, QWidget *parent);

// What the status bar says once a file is written: what, how many rows,
// which file (its folder opens beside it).
QString writtenText(const Written &written);

// Writes the result to a file, showing progress when it is long. Returns
// false when the user cancelled. Throws QuorvaneError.
bool write(const Query &rows, const QString &fileName, TableExport::Format format, QWidget *parent);

} // namespace ResultExport
