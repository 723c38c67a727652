/*
 * Exports the open query's rows to a file the user picks. run refuses a closed query, offers CSV
 * in place of a workbook when the rows exceed TableExport::maxXlsxRows, and asks for the file name
 * and format through askFileName. write then hands the rows to TableExport::exportTable. Above
 * progressThreshold rows it passes two callbacks that share one progress dialog: the first follows
 * the rows, the second follows the bytes of the archive.
 */
#include "views/ResultExport.h"

#include "data/export/XlsxWriter.h"
#include "data/search/ProposedFileName.h"
#include "data/search/Query.h"
#include "data/search/Search.h"
#include "data/store/QuorvaneError.h"

#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QStandardPaths>

#include <algorithm>

#include <memory>

namespace {

// Telling the dialog of every batch of rows would spend more time in the
// event loop than on the file.
constexpr qint64 progressSteps = 200;

// The format is an out-parameter. An empty string is returned when the user cancels or selects
// nothing.
QString askFileName(const SearchCriteria &criteria, bool csvOnly, QWidget *parent,
                    TableExport::Format &format)
{
    QFileDialog dialog(parent, QStringLiteral("导出"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    QStringList filters{ResultExport::xlsxFilter, ResultExport::csvFilter};
    // This drops the Excel filter, so filters.first() selected below is the CSV one.
    if (csvOnly)
        filters.removeFirst();
    dialog.setNameFilters(filters);
    format = csvOnly ? TableExport::Format::Csv : TableExport::Format::Xlsx;
    dialog.selectNameFilter(filters.first());
    dialog.setDefaultSuffix(TableExport::suffix(format));
    // The suffix follows the type the user picks, in the name and on saving.
    QObject::connect(
        &dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString &filter) {
            const auto chosen = filter == ResultExport::csvFilter ? TableExport::Format::Csv
                                                                  : TableExport::Format::Xlsx;
            dialog.setDefaultSuffix(TableExport::suffix(chosen));
        });
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    dialog.setDirectory(QFileInfo(documents).isDir() ? documents : QDir::homePath());
    dialog.selectFile(
        proposedFileName(criteria, QDate::currentDate(), TableExport::suffix(format)));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    const QString fileName = dialog.selectedFiles().constFirst();
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    // A name ending in xlsx or csv, in any case, has its format decided by
    // TableExport::formatForFile, whatever filter is selected. Any other suffix, or none, leaves
    // the choice to the selected filter.
    if (suffix == QLatin1String("xlsx") || suffix == QLatin1String("csv"))
        format = TableExport::formatForFile(fileName);
    else
        format = dialog.selectedNameFilter() == ResultExport::csvFilter ? TableExport::Format::Csv
                                                                        : TableExport::Format::Xlsx;
    return fileName;
}

} // namespace

namespace ResultExport {

std::optional<Written> run(const Query &rows, const SearchCriteria &criteria, QWidget *parent)
{
    if (!rows.isOpen()) {
        QMessageBox::information(parent, QStringLiteral("导出"),
                                 QStringLiteral("没有可导出的结果，请先搜索。"));
        return {};
    }
    bool csvOnly = false;
    // The question defaults to Yes. Answering No ends the export without writing anything.
    if (rows.recordCount() > TableExport::maxXlsxRows) {
        const auto answer = QMessageBox::question(
            parent, QStringLiteral("导出"),
            QStringLiteral("结果有 %1 行，超过 Excel 工作表最多能容纳的 %2 行数据。\n"
                           "是否改为导出 CSV 文件？")
                .arg(rows.recordCount())
                .arg(TableExport::maxXlsxRows),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (answer != QMessageBox::Yes)
            return {};
        csvOnly = true;
    }
    TableExport::Format format = TableExport::Format::Xlsx;
    const QString fileName = askFileName(criteria, csvOnly, parent, format);
    // A cancelled write yields nullopt, just as giving up in the dialog does.
    if (fileName.isEmpty() || !write(rows, fileName, format, parent))
        return {};
    return Written{fileName, format, rows.recordCount()};
}

QString writtenText(const Written &written)
{
    return QStringLiteral("已导出 %1 行到 %2“%3”")
        .arg(written.rows)
        .arg(written.format == TableExport::Format::Xlsx ? QStringLiteral("Excel 工作簿")
                                                         : QStringLiteral("CSV 文件"),
             QFileInfo(written.fileName).fileName());
}

bool write(const Query &rows, const QString &fileName, TableExport::Format format, QWidget *parent)
{
    const TableExport::Source source = TableExport::fromQuery(rows);
    std::unique_ptr<QProgressDialog> progress;
    // Only here does progress become non-null. Both lambdas below dereference it, so they are
    // handed to exportTable only when it exists; otherwise empty callbacks go instead.
    if (source.rows > progressThreshold) {
        progress = std::make_unique<QProgressDialog>(
            QStringLiteral("正在导出……"), QStringLiteral("取消"), 0, int(source.rows), parent);
        progress->setWindowTitle(QStringLiteral("导出"));
        progress->setWindowModality(Qt::ApplicationModal);
        // The work runs without the event loop; the dialog gets its events
        // only when told of progress, so it shows at once.
        progress->setMinimumDuration(0);
        progress->setAutoClose(false);
        progress->setAutoReset(false);
        progress->setValue(0);
    }
    // This keeps dialog updates to about progressSteps. For example, 50,000 rows give every = 250,
    // while fewer than 200 rows give every = 1.
    const qint64 every = qMax<qint64>(1, source.rows / progressSteps);
    qint64 shown = 0;
    const auto report = [&](qint64 done, qint64 total) {
        // The done == total test makes sure the last row is always shown, even when it falls
        // between steps.
        if (done - shown >= every || done == total) {
            shown = done;
            progress->setValue(int(done));
        }
        // Returning false asks exportTable to stop. It is checked on every call, not only when the
        // bar moves.
        return !progress->wasCanceled();
    };
    // Once the rows are in, the workbook's archive is written: the bar
    // starts again and follows its bytes.
    bool finishing = false;
    const auto reportBytes = [&](qint64 done, qint64 total) {
        // The first byte callback relabels the dialog and rescales it to 0..progressSteps. This is
        // needed because the rows phase had set the range to the row count.
        if (!finishing) {
            finishing = true;
            progress->setLabelText(QStringLiteral("正在生成 Excel 文件……"));
            progress->setRange(0, int(progressSteps));
        }
        // For example, 3 MB done of 12 MB gives 50 of 200. min caps an overshoot of done, and a
        // total of zero shows 0 rather than dividing by zero.
        progress->setValue(total > 0 ? int(std::min(done, total) * progressSteps / total) : 0);
        return !progress->wasCanceled();
    };
    return TableExport::exportTable(
        source, fileName, format,
        progress ? TableExport::Progress(report) : TableExport::Progress(),
        progress ? TableExport::Progress(reportBytes) : TableExport::Progress());
}

} // namespace ResultExport
