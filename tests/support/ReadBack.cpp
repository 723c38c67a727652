/*
 * Runs a Python script on the file and turns its JSON output into rows of strings plus an info
 * object. The script is chosen by the file's suffix. A failed run leaves rows empty and fills
 * error from the process's stderr and error string.
 */
#include "ReadBack.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

namespace {

// Reads the first sheet, turns _xHHHH_ escapes into characters, and reports the sheet count,
// title, freeze pane, filter range, header boldness, column widths and the sorted types of
// non-empty data cells.
const char *const xlsxReader = R"(
import json, re, sys, openpyxl
from openpyxl.utils import get_column_letter
# What Excel does with _xHHHH_ in a text, and openpyxl leaves to its callers.
def text(v):
    return re.sub(r'_x([0-9A-Fa-f]{4})_', lambda m: chr(int(m.group(1), 16)), v) \
        if isinstance(v, str) else v
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
rows = [[text(c.value) for c in r] for r in ws.iter_rows()]
types = sorted({c.data_type for r in ws.iter_rows(min_row=2) for c in r if c.value is not None})
info = {'sheets': len(wb.sheetnames), 'title': ws.title, 'freeze': ws.freeze_panes,
        'filter': ws.auto_filter.ref, 'bold': [bool(c.font.b) for c in ws[1]],
        'widths': [ws.column_dimensions[get_column_letter(i + 1)].width
                   for i in range(ws.max_column)],
        'types': types}
print(json.dumps({'rows': rows, 'info': info}, ensure_ascii=False))
)";

// Decoding as utf-8-sig drops a leading BOM while info records whether one was there. strict=True
// makes malformed quoting raise, so the run exits non-zero.
const char *const csvReader = R"(
import csv, io, json, sys
raw = open(sys.argv[1], 'rb').read()
text = raw.decode('utf-8-sig')
rows = list(csv.reader(io.StringIO(text, newline=''), strict=True))
print(json.dumps({'rows': rows, 'info': {'bom': raw.startswith(b'\xef\xbb\xbf')}},
                 ensure_ascii=False))
)";

} // namespace

ReadBack readBack(const QString &path)
{
    ReadBack result;
    // The comparison is case-sensitive, so a .XLSX file goes to the csv reader.
    const bool xlsx = QFileInfo(path).suffix() == QLatin1String("xlsx");
    // Debian's own Python, where the setup script installs openpyxl.
    const QString python = QFile::exists(QStringLiteral("/usr/bin/python3"))
                               ? QStringLiteral("/usr/bin/python3")
                               : QStringLiteral("python3");
    QProcess process;
    process.start(python,
                  {QStringLiteral("-c"), QString::fromUtf8(xlsx ? xlsxReader : csvReader), path});
    // Not finishing within 60 seconds counts as failure, just as a non-zero exit does.
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        result.error = QString::fromUtf8(process.readAllStandardError()) + process.errorString();
        return result;
    }
    // Output that is not a JSON object gives an empty object: no rows and no error.
    const QJsonObject document = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    for (const QJsonValue &row : document.value(QStringLiteral("rows")).toArray()) {
        QStringList values;
        for (const QJsonValue &value : row.toArray())
            values << (value.isNull() ? QString() : value.toVariant().toString());
        result.rows << values;
    }
    result.info = document.value(QStringLiteral("info")).toObject();
    return result;
}
