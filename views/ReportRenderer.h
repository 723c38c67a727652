#pragma once

#include "data/report/ReportLayout.h"

#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QPageLayout>
#include <QPointF>
#include <QString>

#include <functional>

class QPagedPaintDevice;
class QPaintDevice;
class QPainter;
class QPrinter;

// Paints the pages of a report with QPainter, on whatever device is at
// hand: the preview's page pictures, a printer or a PDF writer. Every
// position and font comes from the report template; the rows of a page are
// read from the report when that page is painted.
class ReportRenderer final
{
public:
    explicit ReportRenderer(const ReportLayout::Report &report);
    ~ReportRenderer();
    ReportRenderer(const ReportRenderer &) = delete;
    ReportRenderer &operator=(const ReportRenderer &) = delete;

    // SimSun ships with Chinese Windows only. Elsewhere a Song face of the
    // same design stands in, chosen here rather than in the system's font
    // configuration, which would as soon pick a sans-serif face.
    static void installFontSubstitutes();

    // The faces of the template's texts: the rows', the title's and the
    // column captions'.
    static QList<QFont> faces();

    // A4 landscape with the template's margins.
    static QPageLayout pageLayout();
    // The page layout, one copy, no duplex, the automatic paper bin.
    static void setUpPrinter(QPrinter &printer);

    // Called after each page with the pages painted so far and their
    // number; false stops painting.
    using Progress = std::function<bool(int done, int total)>;

    // Paints one page (0-based) at the resolution of the painter's device,
    // the painter's origin standing at the top-left corner of the printable
    // area.
    void paintPage(QPainter &painter, int index) const;

    // Paints the pages firstPage to lastPage (0-based, -1 for the last),
    // one after the other, on a device already carrying pageLayout();
    // nothing of a page is kept once it is painted. Returns false when
    // progress stopped it, aborting a printer's job. Throws QuorvaneError
    // when the device cannot be painted on.
    bool render(QPagedPaintDevice *device, const Progress &progress = {}, int firstPage = 0,
                int lastPage = -1) const;

    // A line of text as it is placed in its cell: its baseline origin in
    // device units from the top-left corner of the detail band, its width
    // once painted, and the horizontal scale it is painted at (below 1 for
    // a one-line text condensed to fit its cell).
    struct PlacedLine
    {
        QString text;
        QPointF origin;
        qreal width = 0;
        qreal scale = 1;
        // The glyphs to paint, when the text could be laid out without shaping.
        QGlyphRun glyphs;
    };
    // Where the text of a column (0-based), as the print hooks left it,
    // goes in the detail band when painted on device.
    static QList<PlacedLine> placeText(QPaintDevice *device, int column, const QString &text);

    // The part of a column's cell that shows once its neighbours are
    // painted, in millimetres from the left margin: from its own left rule
    // to the left rule of the cell to its right, which is painted over it.
    static double visibleCellRight(int column);

private:
    struct Context;
    void paintPage(QPainter &painter, const Context &context, int index) const;
    void paintRules(QPainter &painter, const Context &context, qreal top, int rows) const;
    void paintDetail(QPainter &painter, const Context &context, qreal top,
                     const QStringList &texts) const;
    static QList<PlacedLine> placeText(const Context &context, int column, const QString &text);

    const ReportLayout::Report &m_report;
};
