// Exports the first ROWS rows of a store as the window does (a keyset row
// set walked in one pass into a file through QSaveFile) and prints one
// Markdown table row: rows, format, processor / wall seconds, wall seconds
// until the last row was written (the rest is finishing the file), file
// size, peak resident size, and the peak of the program's own memory
// (RssAnon) during the export.
//
// The workbook's candidates, each the same rows into the same file:
//   xlsx         the program's writer (ISA-L level 1, libzip)
//   xlsx-zlib1   the same writer with zlib at level 1
//   xlsx-zlib6   the same writer with zlib at its default level 6
//   libxlsxwriter  libxlsxwriter 1.1.4 in constant-memory mode (zlib level
//                6; the program's writer before), when it is installed

#include "ProcessStatus.h"
#include "data/export/TableExport.h"
#include "data/export/XlsxWriter.h"
#include "data/jet/Connection.h"
#include "data/search/Query.h"
#include "data/store/DatabaseLocation.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/QuorvaneError.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <QSaveFile>

#include <algorithm>

#include <sys/resource.h>

#ifdef HAVE_XLSXWRITER
#include <xlsxwriter.h>
#endif

namespace {

// Processor time of the process so far, user and system, in seconds.
double processorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The rows through one of the program's workbook writers.
void writeWorkbook(const Query &rows, const QString &fileName,
                   TableExport::XlsxWriter::Deflate deflate, const TableExport::Progress &progress)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw QuorvaneError(file.errorString());
    TableExport::XlsxWriter writer(&file, QStringLiteral("外商"), deflate);
    writer.writeHeader(rows.fieldNames());
    qint64 done = 0;
    rows.forEachRow([&](std::span<const FieldView> row) {
        writer.writeRow(row);
        progress(++done, rows.recordCount());
        return true;
    });
    writer.finish();
    file.commit();
}

#ifdef HAVE_XLSXWRITER
// The peer: libxlsxwriter as the program used it, every value a text cell.
void writeLibxlsxwriter(const Query &rows, const QString &fileName,
                        const TableExport::Progress &progress)
{
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.use_zip64 = LXW_TRUE;
    const QByteArray name = QFile::encodeName(fileName);
    lxw_workbook *workbook = workbook_new_opt(name.constData(), &options);
    lxw_worksheet *sheet = workbook_add_worksheet(workbook, "外商");
    lxw_format *bold = workbook_add_format(workbook);
    format_set_bold(bold);
    const QStringList columns = rows.fieldNames();
    for (qsizetype c = 0; c < columns.size(); ++c)
        worksheet_write_string(sheet, 0, lxw_col_t(c), columns[c].toUtf8().constData(), bold);
    lxw_row_t next = 1;
    rows.forEachRow([&](std::span<const FieldView> row) {
        for (size_t c = 0; c < row.size(); ++c) {
            if (!row[c].isNull() && row[c].size > 0)
                worksheet_write_string(sheet, next, lxw_col_t(c), row[c].data, nullptr);
        }
        progress(next++, rows.recordCount());
        return true;
    });
    worksheet_freeze_panes(sheet, 1, 0);
    worksheet_autofilter(sheet, 0, 0, next - 1, lxw_col_t(columns.size() - 1));
    if (workbook_close(workbook) != LXW_NO_ERROR)
        throw QuorvaneError(QStringLiteral("libxlsxwriter failed"));
}
#endif

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 5) {
        QTextStream(stderr) << "usage: quorvane-bench-export STORE ROWS "
                               "csv|xlsx|xlsx-zlib1|xlsx-zlib6|libxlsxwriter OUTPUT\n";
        return 2;
    }
    try {
        // No search session: the export never uses the search index, and
        // building it would only take processor time from the figures.
        Connection connection;
        connection.setConnectionString(
            DatabaseLocation::connectionString(args[1], DatabaseLocation::password));
        connection.open();
        Query rows(&connection);
        rows.setSelection(EnterpriseTable::name,
                          QStringLiteral("rowid <= %1").arg(args[2].toLongLong()));
        rows.open();
        const qint64 anonBefore = processStatusKiB(QStringLiteral("RssAnon"));
        qint64 anonPeak = anonBefore;
        const QString &candidate = args[3];
        const double processorBefore = processorSeconds();
        QElapsedTimer timer;
        timer.start();
        // Sampled as the rows go, every 64 K rows.
        qint64 sampled = 0;
        qint64 rowsDoneAt = 0;
        const TableExport::Progress progress = [&](qint64 done, qint64) {
            rowsDoneAt = timer.nsecsElapsed();
            if (done - sampled >= 65536 || done == 0) {
                sampled = done;
                anonPeak = std::max(anonPeak, processStatusKiB(QStringLiteral("RssAnon")));
            }
            return true;
        };
        using Deflate = TableExport::XlsxWriter::Deflate;
        if (candidate == QLatin1String("csv")) {
            TableExport::exportTable(TableExport::fromQuery(rows), args[4],
                                     TableExport::Format::Csv, progress);
        } else if (candidate == QLatin1String("xlsx")) {
            TableExport::exportTable(TableExport::fromQuery(rows), args[4],
                                     TableExport::Format::Xlsx, progress);
        } else if (candidate == QLatin1String("xlsx-zlib1")) {
            writeWorkbook(rows, args[4], Deflate::Zlib1, progress);
        } else if (candidate == QLatin1String("xlsx-zlib6")) {
            writeWorkbook(rows, args[4], Deflate::Zlib6, progress);
#ifdef HAVE_XLSXWRITER
        } else if (candidate == QLatin1String("libxlsxwriter")) {
            writeLibxlsxwriter(rows, args[4], progress);
#endif
        } else {
            QTextStream(stderr) << "unknown candidate " << candidate << '\n';
            return 2;
        }
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        const double processor = processorSeconds() - processorBefore;
        anonPeak = std::max(anonPeak, processStatusKiB(QStringLiteral("RssAnon")));
        out << "| " << rows.recordCount() << " | " << candidate << " | "
            << QString::number(processor, 'f', 2) << " / " << QString::number(seconds, 'f', 2)
            << " | " << QString::number(double(rowsDoneAt) / 1e9, 'f', 2) << " | "
            << QString::number(double(QFileInfo(args[4]).size()) / 1048576.0, 'f', 1) << " | "
            << QString::number(double(processStatusKiB(QStringLiteral("VmHWM"))) / 1024.0, 'f', 1)
            << " | " << QString::number(double(anonPeak - anonBefore) / 1024.0, 'f', 1) << " |\n";
    } catch (const QuorvaneError &error) {
        QTextStream(stderr) << error.message() << '\n';
        return 1;
    }
    return 0;
}
