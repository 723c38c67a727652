/*
 * Builds a Source (column names, a row count when known, and a walk over the rows) from a row set
 * or a prepared statement, and streams it to a device as CSV or to a file through QSaveFile with a
 * CSV or XLSX Writer. exportTable checks the row limit and the target first. It then writes the
 * header, feeds each row to the writer while polling progress, and calls finish. Only after that
 * does it commit the file, and a cancel discards it. DeviceWriteError from any writer call is
 * rethrown as QuorvaneError.
 */
#include "data/export/TableExport.h"

#include "data/export/XlsxWriter.h"
#include "data/jet/Connection.h"
#include "data/search/Search.h"
#include "data/store/FileMessages.h"
#include "data/store/OutputFile.h"
#include "data/store/QuorvaneError.h"

#include <QFileInfo>
#include <QSaveFile>

#include <memory>

namespace {

// Progress is told after this many rows, and at the end.
constexpr qint64 progressEvery = 256;

} // namespace

namespace TableExport {

Format formatForFile(const QString &fileName)
{
    // Only the text after the last dot counts, in any case: "out.XLSX" gives Xlsx, while
    // "out.xlsx.bak" or a name without a suffix gives Csv.
    return QFileInfo(fileName).suffix().compare(QLatin1String("xlsx"), Qt::CaseInsensitive) == 0
               ? Format::Xlsx
               : Format::Csv;
}

QString suffix(Format format)
{
    return format == Format::Xlsx ? QStringLiteral("xlsx") : QStringLiteral("csv");
}

// Writing a file

Source fromQuery(const Query &query)
{
    Source source;
    source.columns = query.fieldNames();
    source.rows = query.isOpen() ? query.recordCount() : 0;
    // The walk holds the query by reference, so the query must outlive the Source and every copy
    // of its walk.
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
    // Shared so that every copy of walk keeps both the statement and its database alive for as
    // long as that copy exists.
    auto running = std::make_shared<Running>();
    running->db = connection.database();
    running->statement = SqliteStatement(running->db->handle(), sql.toUtf8());
    Source source;
    for (int c = 0; c < running->statement.columnCount(); ++c)
        source.columns << running->statement.columnName(c);
    source.walk = [running](const RowVisitor &visit) {
        // Resetting first makes each walk start at the first row, even after an earlier walk
        // stopped midway.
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
        // The walk's result is ignored because this visitor never stops it, so rows ends as the
        // number of rows written.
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
    // An unknown count (-1) passes this check; XlsxWriter::writeRow then throws on its own once
    // the rows pass the limit.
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
        // Asking once with zero done lets a cancel stop the export before any row is written.
        if (progress && !progress(0, source.rows))
            cancelled = true;
        if (!cancelled) {
            source.walk([&](std::span<const FieldView> row) {
                writer->writeRow(row);
                ++done;
                // Progress is asked every 256 rows and once after the walk: for 600 rows it hears
                // 0, 256, 512 and then 600.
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
    // The target is replaced only here, after the writer has finished. A failing commit throws
    // rather than returning false, which would mean a cancel.
    if (!file.commit())
        throw QuorvaneError(FileMessages::cannotSave(file, false));
    return true;
}

} // namespace TableExport
