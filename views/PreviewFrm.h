#pragma once

#include "views/PageView.h"
#include "views/ReportRenderer.h"

#include <QDialog>

#include <memory>

namespace Ui {
class TfrmPreview;
}

// The report's print preview: its pages, and a toolbar to zoom, fit, turn
// and leaf through them, to print them and to export them as PDF.
class TfrmPreview final : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmPreview(const ReportLayout::Report &report, QWidget *parent = nullptr);
    ~TfrmPreview() override;

    PageView *pageView() const;

Q_SIGNALS:
    void printRequested();
    void exportPdfRequested();

private:
    void actFitWidthClick();
    void actFitPageClick();
    void actZoomInClick();
    void actZoomOutClick();
    void actPortraitClick();
    void actLandscapeClick();
    void actFirstPageClick();
    void actPreviousPageClick();
    void actNextPageClick();
    void actLastPageClick();
    void actPrintClick();
    void actExportPdfClick();
    void edtPageChange();
    void cmbZoomChange();
    void pageViewPageChange();
    void pageViewZoomChange();

    std::unique_ptr<Ui::TfrmPreview> ui;
    ReportRenderer m_renderer;
};
