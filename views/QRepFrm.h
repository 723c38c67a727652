#pragma once

#include "data/report/ReportLayout.h"
#include "data/search/Search.h"
#include "views/ReportRenderer.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace Ui {
class TfrmQRep;
}

class QPrinter;
class Query;
class TfrmPreview;

// The enterprise list report. The form itself is never shown, only its preview.
class TfrmQRep final : public QWidget
{
    Q_OBJECT

public:
    using PrintHook = void (TfrmQRep::*)(QString &value);

    // From this many rows on, printing and exporting show their progress.
    static constexpr int progressThreshold = 300;

    explicit TfrmQRep(Query *dataSet, QWidget *parent = nullptr);
    ~TfrmQRep() override;

    // The search the rows come from, which names an exported PDF.
    void setCriteria(const SearchCriteria &criteria) { m_criteria = criteria; }

    // Walks the row set and shows the report in a modal preview; returns
    // when the preview closes.
    void preview();

    // Walks the row set to its last row and makes the report of it, whose
    // pages read their rows when painted. preview() starts here.
    void prepare();
    const ReportLayout::Report &report() const { return *m_report; }

    // Prints the report, or the pages the printer was given a range of, page
    // after page, showing the progress of a long one with a button to give up.
    // Returns false when the user gave up; the job is then dropped. Throws QuorvaneError.
    bool print(QPrinter *printer);
    // Writes the report to a PDF file, the same way. Returns false when the
    // user gave up; no file is left then. Throws QuorvaneError.
    bool exportPdf(const QString &fileName);

    // Writes the report of a row set, as the preview shows it, to a PDF
    // file, page after page: whole, or not at all when it fails or progress
    // gives up (returning false). Any older file of that name stays as it
    // was then. Needs no window. Throws QuorvaneError.
    static bool writePdf(const Query *rows, const QString &fileName,
                         const ReportRenderer::Progress &progress = {});

    // The print hooks of the text boxes of columns 3, 4, 5, 8, 9 and 10:
    // each breaks its text into lines of its column's break width.
    void QRDBText3Print(QString &value);
    void QRDBText4Print(QString &value);
    void QRDBText5Print(QString &value);
    void QRDBText8Print(QString &value);
    void QRDBText9Print(QString &value);
    void QRDBText10Print(QString &value);

    // The hook the text box of a column (0-based) runs at print time; nullptr for none.
    static PrintHook onPrint(int column);

private:
    static bool writePdf(const ReportLayout::Report &report, const QString &fileName,
                         const ReportRenderer::Progress &progress);
    void QuickRep1Print();
    void QuickRep1ExportPdf();
    QWidget *dialogParent() const;

    std::unique_ptr<Ui::TfrmQRep> ui;
    Query *m_dataSet;
    std::unique_ptr<ReportLayout::Report> m_report;
    QPointer<TfrmPreview> m_preview;
    SearchCriteria m_criteria;
};
