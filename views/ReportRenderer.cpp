#include "views/ReportRenderer.h"

#include "data/store/QuorvaneError.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPrinter>
#include <QRawFont>
#include <QTextLayout>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>

using namespace ReportLayout;

namespace {

constexpr qreal millimetresPerInch = 25.4;
constexpr qreal pointsPerInch = 72.0;

// SimSun's own metrics make a line one em high, which leaves its glyphs a
// little air; the Song faces that stand in for it draw their ideographs
// larger in the em and would touch. A tenth of an em more keeps them apart
// and still fits four lines in the 14.3 mm boxes, as SimSun does; the
// 13.0 mm telephone and fax boxes then hold three, more than any number
// broken at eleven digits needs.
constexpr qreal lineSpacingInEms = 1.1;

// The room kept between a text and the rule of its cell, in millimetres.
constexpr double cellInset = 0.4;

QFont fontFor(const FontStyle &style)
{
    QFont font(style.family);
    font.setPointSizeF(style.pointSize);
    font.setBold(style.bold);
    font.setItalic(style.italic);
    // Unhinted outlines measure the same on the screen, a printer and a
    // PDF, so a text wraps alike in the preview and on paper.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// A lone carriage return (what BreakIntoLines inserts), a line feed or both
// in a row each end a line.
QStringList paragraphsOf(const QString &text)
{
    QStringList paragraphs;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        paragraphs.append(text.mid(start, i - start));
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    paragraphs.append(text.mid(start));
    return paragraphs;
}
} // namespace

struct ReportRenderer::Context
{
    Context(const Template &layout, QPaintDevice *paintDevice)
        : dpiX(paintDevice->logicalDpiX()), dpiY(paintDevice->logicalDpiY()),
          baseFont(fontFor(layout.baseFont)), titleFont(fontFor(layout.titleFont)),
          headerFont(fontFor(layout.headerFont)), base(baseFont, paintDevice),
          title(titleFont, paintDevice), header(headerFont, paintDevice), device(paintDevice),
          cellPen(Qt::black, x(layout.cellPenWidth), Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin),
          linePitch(layout.baseFont.pointSize * lineSpacingInEms * dpiY / pointsPerInch),
          raw(QRawFont::fromFont(baseFont))
    {
        raw.setPixelSize(layout.baseFont.pointSize * dpiY / pointsPerInch);
    }

    // A line of the base font, its glyphs looked up once and placed by
    // their advances: a report's texts need no shaping beyond that, and
    // shaping every text twice, to measure and to paint it, was most of the
    // time a page took. A text with a character the face lacks, or of a
    // script whose letters join, takes the full road (an empty run).
    struct Shaped
    {
        QGlyphRun run;
        qreal width;
    };
    Shaped shape(const QString &text) const
    {
        const bool simple =
            raw.isValid() && std::none_of(text.cbegin(), text.cend(), [](QChar c) {
                return c.unicode() < u' ' || (c.unicode() >= 0x0590 && c.unicode() < 0x1100);
            });
        if (simple) {
            const QList<quint32> glyphs = raw.glyphIndexesForString(text);
            if (!glyphs.isEmpty() && !glyphs.contains(0)) {
                const QList<QPointF> advances =
                    raw.advancesForGlyphIndexes(glyphs, QRawFont::UseDesignMetrics);
                QList<QPointF> positions;
                positions.reserve(advances.size());
                qreal x = 0;
                for (const QPointF &advance : advances) {
                    positions.append(QPointF(x, 0));
                    x += advance.x();
                }
                QGlyphRun run;
                run.setRawFont(raw);
                run.setGlyphIndexes(glyphs);
                run.setPositions(positions);
                return {run, x};
            }
        }
        return {QGlyphRun(), base.horizontalAdvance(text)};
    }

    qreal x(double millimetres) const { return millimetres * dpiX / millimetresPerInch; }
    qreal y(double millimetres) const { return millimetres * dpiY / millimetresPerInch; }

    // The baseline of a line of text whose line box starts at top and is
    // height high: the face's own ascent and descent centred in it.
    static qreal baseline(const QFontMetricsF &metrics, qreal top, qreal height)
    {
        return top + (height - metrics.ascent() - metrics.descent()) / 2 + metrics.ascent();
    }

    qreal dpiX;
    qreal dpiY;
    QFont baseFont;
    QFont titleFont;
    QFont headerFont;
    QFontMetricsF base;
    QFontMetricsF title;
    QFontMetricsF header;
    QPaintDevice *device;
    QPen cellPen;
    qreal linePitch;
    QRawFont raw;
};

ReportRenderer::ReportRenderer(const Report &report) : m_report(report) {}

ReportRenderer::~ReportRenderer() = default;

void ReportRenderer::installFontSubstitutes()
{
    static const bool installed = [] {
        const QStringList songFaces = {
            QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Source Han Serif SC"),
            QStringLiteral("Noto Serif CJK"), QStringLiteral("AR PL UMing CN"),
            QStringLiteral("AR PL SungtiL GB")};
        QFont::insertSubstitutions(QStringLiteral("SimSun"), songFaces);
        QFont::insertSubstitutions(QStringLiteral("宋体"), songFaces);
        return true;
    }();
    Q_UNUSED(installed);
}

QList<QFont> ReportRenderer::faces()
{
    installFontSubstitutes();
    const Template &layout = reportTemplate();
    return {fontFor(layout.baseFont), fontFor(layout.titleFont), fontFor(layout.headerFont)};
}

QPageLayout ReportRenderer::pageLayout()
{
    const Template &layout = reportTemplate();
    // Given portrait, as paper sizes are named; a fuzzy match makes it A4 by name.
    const QPageSize paper(QSizeF(std::min(layout.paperWidth, layout.paperHeight),
                                 std::max(layout.paperWidth, layout.paperHeight)),
                          QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch);
    const QMarginsF margins(layout.margin, layout.margin, layout.margin, layout.margin);
    return QPageLayout(paper, QPageLayout::Landscape, margins, QPageLayout::Millimeter);
}

void ReportRenderer::setUpPrinter(QPrinter &printer)
{
    printer.setFullPage(false);
    printer.setPageLayout(pageLayout());
    printer.setCopyCount(reportTemplate().copies);
    printer.setDuplex(QPrinter::DuplexNone);
    printer.setPaperSource(QPrinter::Auto);
    printer.setDocName(reportTemplate().titleCaption);
}

double ReportRenderer::visibleCellRight(int column)
{
    const auto &columns = reportTemplate().columns;
    const Column &own = columns[size_t(column)];
    const double right = own.cellLeft + own.cellWidth;
    if (column + 1 >= columnCount)
        return right;
    return std::min(right, columns[size_t(column) + 1].cellLeft);
}

bool ReportRenderer::render(QPagedPaintDevice *device, const Progress &progress, int firstPage,
                            int lastPage) const
{
    installFontSubstitutes();
    const int last =
        lastPage < 0 ? m_report.pageCount() - 1 : std::min(lastPage, m_report.pageCount() - 1);
    const int first = std::clamp(firstPage, 0, last);
    const int pages = last - first + 1;
    QPainter painter;
    if (!painter.begin(device))
        throw QuorvaneError(QStringLiteral("无法开始打印报表：打印设备不可用"));
    // Drops a printer's job before the painter ends, which would send it.
    const auto drop = [&] {
        if (auto *printer = dynamic_cast<QPrinter *>(device))
            printer->abort();
        painter.end();
    };
    const Context context(reportTemplate(), device);
    for (int i = 0; i < pages; ++i) {
        if (i > 0 && !device->newPage()) {
            drop();
            throw QuorvaneError(QStringLiteral("无法开始报表的第 %1 页").arg(first + i + 1));
        }
        paintPage(painter, context, first + i);
        if (progress && !progress(i + 1, pages)) {
            drop();
            return false;
        }
    }
    if (!painter.end())
        throw QuorvaneError(QStringLiteral("无法完成报表的打印：打印设备报告了错误"));
    return true;
}

void ReportRenderer::paintPage(QPainter &painter, int index) const
{
    installFontSubstitutes();
    const Context context(reportTemplate(), painter.device());
    paintPage(painter, context, index);
}

void ReportRenderer::paintPage(QPainter &painter, const Context &context, int index) const
{
    const Template &layout = reportTemplate();
    const Page page = m_report.page(index);
    qreal top = 0;

    if (page.hasTitle) {
        painter.setFont(context.titleFont);
        painter.setPen(QColor::fromRgb(layout.titleFont.rgb));
        const qreal width = context.title.horizontalAdvance(layout.titleCaption);
        const qreal left = (context.x(layout.bandWidth()) - width) / 2;
        const qreal height = context.y(layout.titleFont.pointSize * millimetresPerInch /
                                       pointsPerInch * lineSpacingInEms);
        painter.drawText(QPointF(left, Context::baseline(context.title,
                                                         top + context.y(layout.titleTop), height)),
                         layout.titleCaption);
        top += context.y(layout.titleBandHeight);
    }

    painter.setFont(context.headerFont);
    painter.setPen(Qt::black);
    const qreal headerHeight = context.y(layout.headerBandHeight);
    const qreal headerBaseline = Context::baseline(context.header, top, headerHeight);
    for (const Column &column : layout.columns) {
        const qreal width = context.header.horizontalAdvance(column.field);
        const qreal centre = context.x(column.headerLeft + column.headerWidth / 2);
        painter.drawText(QPointF(centre - width / 2, headerBaseline), column.field);
    }
    top += headerHeight;

    const qreal detailHeight = context.y(layout.detailBandHeight);
    paintRules(painter, context, top, page.rowCount);
    for (int row = page.firstRow; row < page.firstRow + page.rowCount; ++row) {
        paintDetail(painter, context, top, m_report.texts(row));
        top += detailHeight;
    }
}

void ReportRenderer::paintRules(QPainter &painter, const Context &context, qreal top,
                                int rows) const
{
    if (rows <= 0)
        return;
    // Each cell is a rectangle, white inside, painted over its left
    // neighbour's right edge so that the two share the later cell's left
    // rule; and the bands lie edge to edge. On white paper that leaves
    // these rules and nothing else, which are drawn as such: one line for
    // each, rather than ten filled rectangles a row, which were a good part
    // of what a page weighed in a PDF.
    const Template &layout = reportTemplate();
    const auto &columns = layout.columns;
    const qreal height = context.y(layout.detailBandHeight);
    const qreal bottom = top + rows * height;
    const qreal left = context.x(columns.front().cellLeft);
    const qreal right = context.x(visibleCellRight(columnCount - 1));
    QVarLengthArray<QLineF, 32> rules;
    for (int row = 0; row <= rows; ++row)
        rules.append(QLineF(left, top + row * height, right, top + row * height));
    for (const Column &column : columns)
        rules.append(QLineF(context.x(column.cellLeft), top, context.x(column.cellLeft), bottom));
    rules.append(QLineF(right, top, right, bottom));
    painter.setPen(context.cellPen);
    painter.setBrush(Qt::NoBrush);
    painter.drawLines(rules.constData(), int(rules.size()));
}

namespace {

// Splits a paragraph wider than the box at word boundaries, or anywhere in
// a word too long for a line of its own.
QStringList wrap(const QString &paragraph, const QFont &font, QPaintDevice *device, qreal width)
{
    QTextLayout wrapper(paragraph, font, device);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    wrapper.setTextOption(option);
    wrapper.beginLayout();
    QStringList lines;
    for (QTextLine line = wrapper.createLine(); line.isValid(); line = wrapper.createLine()) {
        line.setLineWidth(width);
        lines << paragraph.mid(line.textStart(), line.textLength());
    }
    wrapper.endLayout();
    return lines;
}

} // namespace

QList<ReportRenderer::PlacedLine> ReportRenderer::placeText(const Context &context, int c,
                                                            const QString &text)
{
    QList<PlacedLine> placed;
    if (text.isEmpty())
        return placed;
    const Column &column = reportTemplate().columns[size_t(c)];
    const QFontMetricsF &metrics = context.base;
    const qreal boxTop = context.y(column.textTop);
    const QStringList paragraphs = paragraphsOf(text);
    // The room a text has: its cell as it shows, less a little air on both sides.
    const qreal cellLeft = context.x(column.cellLeft + cellInset);
    const qreal cellRight = context.x(visibleCellRight(c) - cellInset);
    const bool centred = column.alignment == Alignment::Centre;

    if (column.sizedToText()) {
        const QString &line = paragraphs.first();
        const Context::Shaped shaped = context.shape(line);
        const qreal width = shaped.width;
        const qreal anchor = context.x(column.textX);
        // A box sized to its text grows past its cell with a long value (an
        // 18-character credit code, 广西壮族自治区 in the province cell);
        // rather than run under its neighbour, the text is condensed to the
        // room there is.
        const qreal room =
            centred ? 2 * std::min(anchor - cellLeft, cellRight - anchor) : cellRight - anchor;
        const qreal scale = width > room && room > 0 ? room / width : 1.0;
        const qreal painted = width * scale;
        placed.append({line,
                       QPointF(centred ? anchor - painted / 2 : anchor,
                               Context::baseline(metrics, boxTop, context.linePitch)),
                       painted, scale, shaped.run});
        return placed;
    }

    const qreal boxLeft = context.x(column.textX);
    const qreal boxWidth = std::min(context.x(column.textWidth), cellRight - boxLeft);
    // Whole lines only: a line that does not fit the box's height is not printed.
    const int maxLines = int(std::floor(context.y(column.textHeight) / context.linePitch + 1e-6));
    const auto place = [&](const QString &line, const Context::Shaped &shaped) {
        const qreal x = centred ? boxLeft + (boxWidth - shaped.width) / 2 : boxLeft;
        const qreal lineTop = boxTop + qreal(placed.size()) * context.linePitch;
        placed.append({line, QPointF(x, Context::baseline(metrics, lineTop, context.linePitch)),
                       shaped.width, 1.0, shaped.run});
    };
    for (const QString &paragraph : paragraphs) {
        if (placed.size() >= maxLines)
            break;
        const Context::Shaped shaped = context.shape(paragraph);
        if (shaped.width <= boxWidth) {
            place(paragraph, shaped);
            continue;
        }
        for (const QString &line : wrap(paragraph, context.baseFont, context.device, boxWidth)) {
            if (placed.size() >= maxLines)
                break;
            place(line, context.shape(line));
        }
    }
    return placed;
}

QList<ReportRenderer::PlacedLine> ReportRenderer::placeText(QPaintDevice *device, int column,
                                                            const QString &text)
{
    installFontSubstitutes();
    if (column < 0 || column >= columnCount)
        return {};
    return placeText(Context(reportTemplate(), device), column, text);
}

void ReportRenderer::paintDetail(QPainter &painter, const Context &context, qreal top,
                                 const QStringList &texts) const
{
    // Each text stays inside the part of its cell that shows. The lines
    // painted at their natural width go out as one run of glyphs for the
    // whole band: a PDF then opens one text object a row, not one a line.
    painter.setPen(Qt::black);
    painter.setFont(context.baseFont);
    QList<quint32> glyphs;
    QList<QPointF> positions;
    for (int c = 0; c < columnCount; ++c) {
        for (const PlacedLine &line : placeText(context, c, texts.at(c))) {
            const QPointF origin(line.origin.x(), top + line.origin.y());
            if (line.scale == 1.0 && !line.glyphs.isEmpty()) {
                glyphs.append(line.glyphs.glyphIndexes());
                for (const QPointF &position : line.glyphs.positions())
                    positions.append(origin + position);
                continue;
            }
            painter.save();
            painter.translate(origin);
            painter.scale(line.scale, 1.0);
            if (line.glyphs.isEmpty())
                painter.drawText(QPointF(0, 0), line.text);
            else
                painter.drawGlyphRun(QPointF(0, 0), line.glyphs);
            painter.restore();
        }
    }
    if (glyphs.isEmpty())
        return;
    QGlyphRun run;
    run.setRawFont(context.raw);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    painter.drawGlyphRun(QPointF(0, 0), run);
}
