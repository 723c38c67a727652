/*
 * Shows a report's pages in one column inside a scroll area, each page one pitch (page height plus
 * gap) below the last, and paints only the pages crossing the exposed rectangle. Each page is
 * rendered once into an image kept in a cache keyed by page number and costed in kilobytes;
 * changing the renderer, zoom or orientation empties it. The zoom is set directly or derived from
 * the viewport by a fit mode, and each change reads the current page first, updates the scroll
 * ranges, then scrolls back to that page.
 */
#include "views/PageView.h"

#include "data/report/ReportLayout.h"
#include "views/ErrorHandler.h"
#include "views/ReportRenderer.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <climits>
#include <memory>

namespace {

constexpr qreal millimetresPerInch = 25.4;
// Grey around the pages, as on a desk; each page casts a thin shadow.
constexpr int pageGap = 12;
constexpr int shadowWidth = 3;
const QColor deskColour(0x80, 0x80, 0x80);
const QColor shadowColour(0x50, 0x50, 0x50);

constexpr qreal minimumZoom = 0.1;
constexpr qreal maximumZoom = 4.0;
// Page pictures kept for scrolling back and forth: enough for the pages of
// a screen or two at any zoom, in kilobytes.
constexpr int pictureCacheKilobytes = 64 * 1024;

} // namespace

// The cache's capacity is in kilobytes, the same unit pagePicture gives as each picture's cost.
PageView::PageView(QWidget *parent) : QAbstractScrollArea(parent), m_pictures(pictureCacheKilobytes)
{
    // paintEvent fills every exposed pixel itself, starting with the desk colour, so Qt need not
    // clear the viewport first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    verticalScrollBar()->setSingleStep(24);
    horizontalScrollBar()->setSingleStep(24);
}

PageView::~PageView() = default;

void PageView::setRenderer(const ReportRenderer *renderer, int pageCount)
{
    m_renderer = renderer;
    // Without a renderer there are no pages, so currentPage and paintEvent do nothing; a negative
    // count also becomes 0.
    m_pageCount = renderer ? std::max(pageCount, 0) : 0;
    m_paintedPages = 0;
    m_pictures.clear();
    updateLayout();
    verticalScrollBar()->setValue(0);
}

// The printed page, margins included, at a zoom on this screen.
QSizeF PageView::pageSizeOnScreen(qreal zoom) const
{
    const ReportLayout::Template &layout = ReportLayout::reportTemplate();
    // Pixels per millimetre: at 96 dpi and zoom 1 this is about 3.78, so a 297 mm width would give
    // about 1123 pixels.
    const qreal dots = logicalDpiX() * zoom / millimetresPerInch;
    const QSizeF size(layout.paperWidth * dots,
                      layout.paperHeight * logicalDpiY() * zoom / millimetresPerInch);
    // The template describes the landscape page; portrait swaps width and height.
    return m_portrait ? size.transposed() : size;
}

QSize PageView::pageSize() const
{
    return pageSizeOnScreen(m_zoom).toSize();
}

int PageView::pitch() const
{
    return pageSize().height() + pageGap;
}

// The whole column of pages must stay within a scroll bar's range.
qreal PageView::clampZoom(qreal zoom) const
{
    qreal highest = maximumZoom;
    if (m_pageCount > 0) {
        // Half the int range is shared among the pages; with 1000 pages each may be about
        // 1,073,729 pixels tall including its gap, and dividing by the height at zoom 1 gives the
        // highest zoom.
        const qreal perPage = qreal(INT_MAX / 2) / m_pageCount - pageGap;
        highest = std::min(highest, perPage / std::max(1.0, pageSizeOnScreen(1).height()));
    }
    // The lower bound drops below 0.1 when a huge page count pushes the highest zoom under it, so
    // clamp's bounds stay in order.
    return std::clamp(zoom, std::min(minimumZoom, highest), highest);
}

qreal PageView::fittedZoom() const
{
    const QSizeF page = pageSizeOnScreen(1);
    // Room for one page inside a gap on every side; since the page is measured at zoom 1, each
    // ratio is itself a zoom.
    const QSize room = viewport()->size() - QSize(2 * pageGap, 2 * pageGap);
    const qreal byWidth = room.width() / page.width();
    if (m_fit == Fit::Width)
        return byWidth;
    // Fit::Page takes the smaller ratio so the whole page fits both ways.
    return std::min(byWidth, room.height() / page.height());
}

int PageView::currentPage() const
{
    if (m_pageCount == 0)
        return 0;
    const int middle = verticalScrollBar()->value() + viewport()->height() / 2;
    // For example, scrolled to 0 with a 600-pixel viewport and an 800 pitch, the middle at 300
    // falls in page 0.
    return std::clamp(middle / pitch(), 0, m_pageCount - 1);
}

void PageView::setCurrentPage(int page)
{
    if (m_pageCount == 0)
        return;
    page = std::clamp(page, 0, m_pageCount - 1);
    verticalScrollBar()->setValue(page * pitch());
    // The last pages cannot scroll to the top of the view: the page across
    // the middle is then another one, so say which was asked for.
    if (currentPage() != page)
        verticalScrollBar()->setValue(page * pitch() + pitch() / 2 - viewport()->height() / 2);
}

void PageView::setZoom(qreal zoom)
{
    m_fit = Fit::None;
    // Read before the zoom changes the pitch, or the page would be worked out from the new layout.
    const int page = currentPage();
    m_zoom = clampZoom(zoom);
    m_pictures.clear();
    updateLayout();
    setCurrentPage(page);
    Q_EMIT zoomChanged();
}

void PageView::setFit(Fit fit)
{
    const int page = currentPage();
    m_fit = fit;
    // Fit::None keeps the current zoom and cached pictures, only leaving fitting.
    if (fit != Fit::None) {
        m_zoom = clampZoom(fittedZoom());
        m_pictures.clear();
    }
    updateLayout();
    setCurrentPage(page);
    Q_EMIT zoomChanged();
}

void PageView::setPortrait(bool portrait)
{
    if (portrait == m_portrait)
        return;
    const int page = currentPage();
    m_portrait = portrait;
    m_pictures.clear();
    // setFit reads the current page with the turned page size already in force, so the page read
    // before the turn is set again afterwards.
    setFit(m_fit);
    setCurrentPage(page);
}

void PageView::updateLayout()
{
    const QSize page = pageSize();
    // Computed in 64 bits so the page count times the pitch cannot overflow before being clamped
    // to the scroll bar's int range.
    const qint64 height = qint64(m_pageCount) * pitch() + pageGap;
    QScrollBar *vertical = verticalScrollBar();
    vertical->setRange(0, int(std::clamp<qint64>(height - viewport()->height(), 0, INT_MAX)));
    vertical->setPageStep(viewport()->height());
    QScrollBar *horizontal = horizontalScrollBar();
    horizontal->setRange(0, std::max(0, page.width() + 2 * pageGap - viewport()->width()));
    horizontal->setPageStep(viewport()->width());
    viewport()->update();
}

void PageView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (m_fit != Fit::None) {
        const qreal zoom = clampZoom(fittedZoom());
        // Only a real change of the fitted zoom drops the pictures; otherwise only the scroll
        // ranges follow the new size.
        if (!qFuzzyCompare(zoom, m_zoom)) {
            const int page = currentPage();
            m_zoom = zoom;
            m_pictures.clear();
            updateLayout();
            setCurrentPage(page);
            Q_EMIT zoomChanged();
            return;
        }
    }
    updateLayout();
}

void PageView::scrollContentsBy(int dx, int dy)
{
    // Moves the pixels already painted, so only the newly exposed strip is repainted.
    viewport()->scroll(dx, dy);
    const int page = currentPage();
    if (page != m_lastCurrent) {
        m_lastCurrent = page;
        Q_EMIT currentPageChanged();
    }
}

const QImage &PageView::pagePicture(int page)
{
    if (const QImage *cached = m_pictures.object(page))
        return *cached;
    const ReportLayout::Template &layout = ReportLayout::reportTemplate();
    // Painted upright at the zoom's resolution and turned afterwards: the
    // report's painting knows only the landscape page.
    const QSizeF upright =
        m_portrait ? pageSizeOnScreen(m_zoom).transposed() : pageSizeOnScreen(m_zoom);
    // The image has device pixels for the screen's ratio, so pages stay sharp on high-density
    // screens while drawImage places it at logical size.
    const qreal ratio = devicePixelRatioF();
    auto picture = std::make_unique<QImage>((upright * ratio).toSize(), QImage::Format_RGB32);
    const qreal dotsPerMetre = logicalDpiX() * m_zoom * 1000 / millimetresPerInch;
    picture->setDotsPerMeterX(qRound(dotsPerMetre));
    picture->setDotsPerMeterY(qRound(logicalDpiY() * m_zoom * 1000 / millimetresPerInch));
    picture->setDevicePixelRatio(ratio);
    picture->fill(Qt::white);
    {
        QPainter painter(picture.get());
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        // The template margin, in millimetres, turned into pixels at this zoom.
        const qreal margin = layout.margin * dotsPerMetre / 1000;
        painter.translate(margin, margin);
        m_renderer->paintPage(painter, page);
    }
    if (m_portrait) {
        *picture = picture->transformed(QTransform().rotate(90));
        picture->setDevicePixelRatio(ratio);
    }
    ++m_paintedPages;
    // At least one kilobyte, so even tiny pictures count against the cache.
    const int kilobytes = int(std::max<qsizetype>(1, picture->sizeInBytes() / 1024));
    QImage *raw = picture.release();
    // The cache takes ownership of the picture, so it is looked up again rather than used through
    // raw.
    m_pictures.insert(page, raw, kilobytes);
    // A picture larger than the whole cache is not kept; draw it all the same.
    if (const QImage *kept = m_pictures.object(page))
        return *kept;
    static QImage blank;
    return blank;
}

void PageView::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    // The desk is filled before anything else, so the viewport is painted even without a report.
    painter.fillRect(event->rect(), deskColour);
    if (!m_renderer || m_pageCount == 0)
        return;
    const QSize page = pageSize();
    const int top = verticalScrollBar()->value();
    // A page narrower than the viewport is centred; a wider one starts one gap in and moves with
    // the horizontal scroll.
    const int left = std::max(pageGap, (viewport()->width() - page.width()) / 2) -
                     horizontalScrollBar()->value();
    // The first page reaching the exposed rectangle: scrolled to 1600 with an exposed top of 0, a
    // gap of 12 and a pitch of 812 gives (1600 - 12) / 812, page 1.
    const int first = std::max(0, (top + event->rect().top() - pageGap) / pitch());
    for (int index = first; index < m_pageCount; ++index) {
        const int y = pageGap + index * pitch() - top;
        if (y > event->rect().bottom())
            break;
        const QRect frame(QPoint(left, y), page);
        // The shadow is painted first and offset, so the page covers all of it except a strip
        // along its right and bottom edges.
        painter.fillRect(frame.translated(shadowWidth, shadowWidth), shadowColour);
        // Painting runs in a paint event, where nothing may be thrown.
        ErrorHandler::dispatch([&] {
            const QImage &picture = pagePicture(index);
            if (picture.isNull())
                painter.fillRect(frame, Qt::white);
            else
                painter.drawImage(frame.topLeft(), picture);
        });
    }
}
