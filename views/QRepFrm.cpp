#include "views/QRepFrm.h"

#include "ui_QRepFrm.h"

#include "data/export/TableExport.h"
#include "data/search/ProposedFileName.h"
#include "data/search/Query.h"
#include "data/store/FileMessages.h"
#include "data/store/OutputFile.h"
#include "data/store/QuorvaneError.h"
#include "views/ErrorHandler.h"
#include "views/PdfTextLayer.h"
#include "views/PreviewFrm.h"
#include "views/ReportRenderer.h"

#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <array>

namespace {

QString exportFailure(const QString &fileName, const QString &cause)
{
    return QStringLiteral("无法导出PDF文件“%1”：%2").arg(FileMessages::shownPath(fileName), cause);
}

// A PDF's pages go to a temporary file beside its target, which takes the
// target's name only once they are all written and its text layer says
// what they show: a failure or a cancel leaves no partial file that would
// open as if complete, and an older file of that name as it was. Printed
// to a file or exported, the PDF takes its name here.
class PdfTarget final
{
public:
    explicit PdfTarget(const QString &target)
        : m_target(target), m_file(target + QStringLiteral(".XXXXXX"))
    {
        // A name too long for the folder "opens" with no file behind it.
        if (!m_file.open() || m_file.fileName().isEmpty())
            throw QuorvaneError(
                exportFailure(target, FileMessages::saveFailure(target, m_file, true)));
    }

    // Open for a writer that takes a device; a writer that takes a name
    // closes it first.
    QFileDevice &device() { return m_file; }
    QString fileName() const { return m_file.fileName(); }

    void commit()
    {
        if (m_file.isOpen()) {
            if (!m_file.flush() || m_file.error() != QFileDevice::NoError)
                throw QuorvaneError(
                    exportFailure(m_target, FileMessages::saveFailure(m_target, m_file, false)));
            m_file.close();
        }
        if (const QString failure =
                PdfTextLayer::repair(m_file.fileName(), ReportRenderer::faces());
            !failure.isEmpty())
            throw QuorvaneError(exportFailure(m_target, failure));
        if (!QFile::setPermissions(m_file.fileName(), OutputFile::permissions(m_target)) ||
            std::rename(QFile::encodeName(m_file.fileName()).constData(),
                        QFile::encodeName(m_target).constData()) != 0)
            throw QuorvaneError(
                exportFailure(m_target, QString::fromLocal8Bit(std::strerror(errno))));
        m_file.setAutoRemove(false);
    }

private:
    QString m_target;
    QTemporaryFile m_file;
};

// A long report shows how far it got, with a button to give up. It
// shows at once: the work that follows runs without the event loop, and
// the dialog gets its events only when told of progress.
std::unique_ptr<QProgressDialog> progressFor(const QString &label, int maximum, QWidget *parent,
                                             const QString &title)
{
    auto progress =
        std::make_unique<QProgressDialog>(label, QStringLiteral("取消"), 0, maximum, parent);
    progress->setWindowTitle(title);
    progress->setWindowModality(Qt::ApplicationModal);
    progress->setMinimumDuration(0);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setValue(0);
    return progress;
}

// Pages go to the device one by one; the dialog hears of each, which costs
// little beside painting it, and the button answers at once.
bool advance(QProgressDialog &progress, int done)
{
    progress.setValue(done);
    return !progress.wasCanceled();
}

} // namespace

TfrmQRep::TfrmQRep(Query *dataSet, QWidget *parent)
    : QWidget(parent, Qt::Window), ui(std::make_unique<Ui::TfrmQRep>()), m_dataSet(dataSet),
      m_report(std::make_unique<ReportLayout::Report>())
{
    ui->setupUi(this);
    ReportRenderer::installFontSubstitutes();
}

TfrmQRep::~TfrmQRep() = default;

namespace {

// The wiring of the template's text boxes QRDBText1 to QRDBText10: the boxes
// that break their text have a hook. How wide each breaks is the template's.
constexpr std::array<TfrmQRep::PrintHook, ReportLayout::columnCount> printHooks = {
    nullptr,
    nullptr,
    &TfrmQRep::QRDBText3Print,
    &TfrmQRep::QRDBText4Print,
    &TfrmQRep::QRDBText5Print,
    nullptr,
    nullptr,
    &TfrmQRep::QRDBText8Print,
    &TfrmQRep::QRDBText9Print,
    &TfrmQRep::QRDBText10Print,
};

// Breaks the text of the box that hook is wired to at its column's width.
void breakAs(TfrmQRep::PrintHook hook, QString &value)
{
    const auto column =
        size_t(std::find(printHooks.begin(), printHooks.end(), hook) - printHooks.begin());
    value = BreakIntoLines(value, ReportLayout::reportTemplate().columns[column].breakWidth);
}

// The hooks as the report runs them. They keep nothing of the form, so a
// report written without one runs the same code.
void runPrintHook(int column, QString &text)
{
    if (const TfrmQRep::PrintHook hook = TfrmQRep::onPrint(column))
        breakAs(hook, text);
}

} // namespace

TfrmQRep::PrintHook TfrmQRep::onPrint(int column)
{
    return column >= 0 && column < ReportLayout::columnCount ? printHooks[size_t(column)] : nullptr;
}

void TfrmQRep::QRDBText3Print(QString &value)
{
    breakAs(&TfrmQRep::QRDBText3Print, value);
}

void TfrmQRep::QRDBText4Print(QString &value)
{
    breakAs(&TfrmQRep::QRDBText4Print, value);
}

void TfrmQRep::QRDBText5Print(QString &value)
{
    breakAs(&TfrmQRep::QRDBText5Print, value);
}

void TfrmQRep::QRDBText8Print(QString &value)
{
    breakAs(&TfrmQRep::QRDBText8Print, value);
}

void TfrmQRep::QRDBText9Print(QString &value)
{
    breakAs(&TfrmQRep::QRDBText9Print, value);
}

void TfrmQRep::QRDBText10Print(QString &value)
{
    breakAs(&TfrmQRep::QRDBText10Print, value);
}

void TfrmQRep::prepare()
{
    m_report = std::make_unique<ReportLayout::Report>();
    if (!m_dataSet)
        return;
    ReportLayout::walk(*m_dataSet);
    m_report = std::make_unique<ReportLayout::Report>(m_dataSet, runPrintHook);
}

QWidget *TfrmQRep::dialogParent() const
{
    return m_preview ? static_cast<QWidget *>(m_preview) : parentWidget();
}

bool TfrmQRep::print(QPrinter *printer)
{
    // Printing to a file writes it in place: the file must be one that may
    // be written over.
    if (!printer->outputFileName().isEmpty())
        OutputFile::check(printer->outputFileName());
    // The pages the user chose in the print dialog, or all of them.
    int first = 0;
    int last = m_report->pageCount() - 1;
    if (printer->printRange() == QPrinter::PageRange && printer->fromPage() > 0) {
        first = printer->fromPage() - 1;
        last = std::max(first, printer->toPage() - 1);
    }
    std::unique_ptr<QProgressDialog> progress;
    if (m_report->rowCount() > progressThreshold)
        progress = progressFor(QStringLiteral("正在打印报表……"),
                               std::min(last, m_report->pageCount() - 1) - first + 1,
                               dialogParent(), windowTitle());
    const QString target = printer->outputFileName();
    if (target.isEmpty())
        return ReportRenderer(*m_report).render(
            printer, [&progress](int done, int) { return !progress || advance(*progress, done); },
            first, last);
    PdfTarget pages(target);
    pages.device().close();
    printer->setOutputFileName(pages.fileName());
    bool finished = false;
    try {
        finished = ReportRenderer(*m_report).render(
            printer, [&progress](int done, int) { return !progress || advance(*progress, done); },
            first, last);
    } catch (...) {
        printer->setOutputFileName(target);
        throw;
    }
    printer->setOutputFileName(target);
    if (!finished)
        return false;
    pages.commit();
    return true;
}

bool TfrmQRep::exportPdf(const QString &fileName)
{
    std::unique_ptr<QProgressDialog> progress;
    if (m_report->rowCount() > progressThreshold)
        progress = progressFor(QStringLiteral("正在导出PDF……"), m_report->pageCount(),
                               dialogParent(), windowTitle());
    return writePdf(*m_report, fileName,
                    [&progress](int done, int) { return !progress || advance(*progress, done); });
}

bool TfrmQRep::writePdf(const Query *rows, const QString &fileName,
                        const ReportRenderer::Progress &progress)
{
    return writePdf(ReportLayout::Report(rows, runPrintHook), fileName, progress);
}

bool TfrmQRep::writePdf(const ReportLayout::Report &report, const QString &fileName,
                        const ReportRenderer::Progress &progress)
{
    OutputFile::check(fileName);
    PdfTarget target(fileName);
    bool finished = false;
    {
        QPdfWriter writer(&target.device());
        writer.setPageLayout(ReportRenderer::pageLayout());
        writer.setTitle(ReportLayout::reportTemplate().titleCaption);
        writer.setCreator(QStringLiteral("Quorvane"));
        finished = ReportRenderer(report).render(&writer, progress);
    }
    if (!finished)
        return false;
    target.commit();
    return true;
}

void TfrmQRep::preview()
{
    prepare();
    TfrmPreview preview(*m_report, parentWidget());
    preview.setWindowTitle(windowTitle());
    connect(&preview, &TfrmPreview::printRequested, this,
            ErrorHandler::handler(this, &TfrmQRep::QuickRep1Print));
    connect(&preview, &TfrmPreview::exportPdfRequested, this,
            ErrorHandler::handler(this, &TfrmQRep::QuickRep1ExportPdf));
    m_preview = &preview;
    preview.exec();
    m_preview = nullptr;
}

void TfrmQRep::QuickRep1Print()
{
    QPrinter printer(QPrinter::HighResolution);
    ReportRenderer::setUpPrinter(printer);
    printer.setFromTo(1, m_report->pageCount());
    QPrintDialog dialog(&printer, dialogParent());
    dialog.setWindowTitle(windowTitle());
    // Without a range of its own the dialog stops its page numbers at 9999.
    dialog.setMinMax(1, std::max(1, m_report->pageCount()));
    if (dialog.exec() != QDialog::Accepted)
        return;
    print(&printer);
}

void TfrmQRep::QuickRep1ExportPdf()
{
    QFileDialog dialog(dialogParent(), QStringLiteral("导出PDF"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("PDF 文件 (*.pdf)"));
    dialog.setDefaultSuffix(QStringLiteral("pdf"));
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    dialog.setDirectory(QFileInfo(documents).isDir() ? documents : QDir::homePath());
    dialog.selectFile(proposedFileName(m_criteria, QDate::currentDate(), QStringLiteral("pdf")));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    exportPdf(dialog.selectedFiles().constFirst());
}
