/*
 * Shows a report's pages in a PageView and wires the toolbar to it. Each action's handler, wrapped
 * in ErrorHandler::handler, only tells the view what to do. The view's currentPageChanged and
 * zoomChanged signals then bring the page box, the zoom box and the button states back in line
 * with it. Those updates block the boxes' own signals so they do not loop back into the view, and
 * the constructor calls both once so the toolbar starts out showing the view's state.
 */
#include "views/PreviewFrm.h"

#include "ui_PreviewFrm.h"

#include "views/ErrorHandler.h"

using ErrorHandler::handler;

namespace {

// Each step of the zoom buttons, as a factor.
constexpr qreal zoomStep = 1.25;

} // namespace

TfrmPreview::TfrmPreview(const ReportLayout::Report &report, QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::TfrmPreview>()), m_renderer(report)
{
    ui->setupUi(this);
    // Designer puts no other widget on a toolbar: the zoom box and the page
    // number wait in a hidden panel and take their places here.
    ui->toolBar->insertWidget(ui->actZoomOut, ui->cmbZoom);
    ui->toolBar->insertWidget(ui->actNextPage, ui->edtPage);
    ui->toolBar->insertWidget(ui->actNextPage, ui->lblPageCount);

    const int pages = report.pageCount();
    // The page box counts from 1 while the view counts from 0, so its maximum is the page count
    // itself.
    ui->edtPage->setMaximum(pages);
    // Fills the %1 in the label's designer text with the page count; this happens once, since arg
    // leaves no placeholder behind.
    ui->lblPageCount->setText(ui->lblPageCount->text().arg(pages));
    // The view keeps the address of m_renderer, a member, so the renderer lives exactly as long as
    // this dialog.
    ui->pageView->setRenderer(&m_renderer, pages);

    connect(ui->actFitWidth, &QAction::triggered, this,
            handler(this, &TfrmPreview::actFitWidthClick));
    connect(ui->actFitPage, &QAction::triggered, this,
            handler(this, &TfrmPreview::actFitPageClick));
    connect(ui->actZoomIn, &QAction::triggered, this, handler(this, &TfrmPreview::actZoomInClick));
    connect(ui->actZoomOut, &QAction::triggered, this,
            handler(this, &TfrmPreview::actZoomOutClick));
    connect(ui->actPortrait, &QAction::triggered, this,
            handler(this, &TfrmPreview::actPortraitClick));
    connect(ui->actLandscape, &QAction::triggered, this,
            handler(this, &TfrmPreview::actLandscapeClick));
    connect(ui->actFirstPage, &QAction::triggered, this,
            handler(this, &TfrmPreview::actFirstPageClick));
    connect(ui->actPreviousPage, &QAction::triggered, this,
            handler(this, &TfrmPreview::actPreviousPageClick));
    connect(ui->actNextPage, &QAction::triggered, this,
            handler(this, &TfrmPreview::actNextPageClick));
    connect(ui->actLastPage, &QAction::triggered, this,
            handler(this, &TfrmPreview::actLastPageClick));
    connect(ui->actPrint, &QAction::triggered, this, handler(this, &TfrmPreview::actPrintClick));
    connect(ui->actExportPdf, &QAction::triggered, this,
            handler(this, &TfrmPreview::actExportPdfClick));
    connect(ui->edtPage, &QSpinBox::valueChanged, this, handler(this, &TfrmPreview::edtPageChange));
    connect(ui->cmbZoom, &QComboBox::textActivated, this,
            handler(this, &TfrmPreview::cmbZoomChange));
    connect(ui->pageView, &PageView::currentPageChanged, this,
            handler(this, &TfrmPreview::pageViewPageChange));
    connect(ui->pageView, &PageView::zoomChanged, this,
            handler(this, &TfrmPreview::pageViewZoomChange));
    // The view emits nothing for its starting zoom and page, so the toolbar is brought in line by
    // hand here.
    pageViewZoomChange();
    pageViewPageChange();
}

TfrmPreview::~TfrmPreview() = default;

PageView *TfrmPreview::pageView() const
{
    return ui->pageView;
}

void TfrmPreview::actFitWidthClick()
{
    ui->pageView->setFit(PageView::Fit::Width);
}

void TfrmPreview::actFitPageClick()
{
    ui->pageView->setFit(PageView::Fit::Page);
}

void TfrmPreview::actZoomInClick()
{
    // Multiplies the current factor, so steps compound: 100% becomes 125%, then 156.25%; zooming
    // out divides by the same step and undoes it exactly.
    ui->pageView->setZoom(ui->pageView->zoom() * zoomStep);
}

void TfrmPreview::actZoomOutClick()
{
    ui->pageView->setZoom(ui->pageView->zoom() / zoomStep);
}

void TfrmPreview::actPortraitClick()
{
    ui->pageView->setPortrait(true);
}

void TfrmPreview::actLandscapeClick()
{
    ui->pageView->setPortrait(false);
}

void TfrmPreview::actFirstPageClick()
{
    ui->pageView->setCurrentPage(0);
}

void TfrmPreview::actPreviousPageClick()
{
    ui->pageView->setCurrentPage(ui->pageView->currentPage() - 1);
}

void TfrmPreview::actNextPageClick()
{
    ui->pageView->setCurrentPage(ui->pageView->currentPage() + 1);
}

void TfrmPreview::actLastPageClick()
{
    ui->pageView->setCurrentPage(ui->pageView->pageCount() - 1);
}

void TfrmPreview::actPrintClick()
{
    Q_EMIT printRequested();
}

void TfrmPreview::actExportPdfClick()
{
    Q_EMIT exportPdfRequested();
}

void TfrmPreview::edtPageChange()
{
    // Turns the 1-based box value into a 0-based page, and skips the call when the view already
    // shows that page.
    if (ui->edtPage->value() - 1 != ui->pageView->currentPage())
        ui->pageView->setCurrentPage(ui->edtPage->value() - 1);
}

void TfrmPreview::cmbZoomChange()
{
    QString text = ui->cmbZoom->currentText().trimmed();
    text.remove(QLatin1Char('%'));
    bool ok = false;
    // " 150% " and "150" both give 1.5 below; text that is not a positive number leaves the zoom
    // unchanged.
    const double percent = text.toDouble(&ok);
    if (ok && percent > 0)
        ui->pageView->setZoom(percent / 100);
    // Always rewrites the box from the view, so a rejected entry is replaced by the zoom actually
    // in use.
    pageViewZoomChange();
}

void TfrmPreview::pageViewPageChange()
{
    const int page = ui->pageView->currentPage();
    // Without the blocker, setValue would emit valueChanged and run edtPageChange again.
    const QSignalBlocker quiet(ui->edtPage);
    ui->edtPage->setValue(page + 1);
    ui->actFirstPage->setEnabled(page > 0);
    ui->actPreviousPage->setEnabled(page > 0);
    // With one page, 0 + 1 < 1 is false, so the next and last buttons are both disabled.
    ui->actNextPage->setEnabled(page + 1 < ui->pageView->pageCount());
    ui->actLastPage->setEnabled(page + 1 < ui->pageView->pageCount());
}

void TfrmPreview::pageViewZoomChange()
{
    const QSignalBlocker quiet(ui->cmbZoom);
    // Rounds to a tenth of a percent: a zoom of 1.5625 gives qRound(1562.5) = 1563, shown as
    // 156.3%.
    ui->cmbZoom->setEditText(QStringLiteral("%1%").arg(qRound(ui->pageView->zoom() * 1000) / 10.0));
    ui->actFitWidth->setChecked(ui->pageView->fit() == PageView::Fit::Width);
    ui->actFitPage->setChecked(ui->pageView->fit() == PageView::Fit::Page);
}
