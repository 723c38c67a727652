#pragma once

#include <QAbstractScrollArea>
#include <QCache>
#include <QImage>

class ReportRenderer;

// The pages of a report one below the other, of which only those in sight
// are painted, each when it comes into sight: a report of any length opens
// at once and costs a few page pictures of memory.
class PageView final : public QAbstractScrollArea
{
    Q_OBJECT

public:
    enum class Fit { None, Width, Page };

    explicit PageView(QWidget *parent = nullptr);
    ~PageView() override;

    void setRenderer(const ReportRenderer *renderer, int pageCount);
    int pageCount() const { return m_pageCount; }

    // 0-based: the page across the middle of the view.
    int currentPage() const;
    void setCurrentPage(int page);

    // 1 shows the page at its size on paper.
    qreal zoom() const { return m_zoom; }
    void setZoom(qreal zoom);
    Fit fit() const { return m_fit; }
    void setFit(Fit fit);
    // Shows the pages turned a quarter, as they stand on paper held upright.
    bool portrait() const { return m_portrait; }
    void setPortrait(bool portrait);

    // How many page pictures were painted since the report was set.
    int paintedPages() const { return m_paintedPages; }

Q_SIGNALS:
    void currentPageChanged();
    void zoomChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    QSizeF pageSizeOnScreen(qreal zoom) const;
    QSize pageSize() const;
    int pitch() const;
    qreal fittedZoom() const;
    qreal clampZoom(qreal zoom) const;
    void updateLayout();
    const QImage &pagePicture(int page);

    const ReportRenderer *m_renderer = nullptr;
    int m_pageCount = 0;
    qreal m_zoom = 1;
    Fit m_fit = Fit::Width;
    bool m_portrait = false;
    int m_lastCurrent = -1;
    int m_paintedPages = 0;
    QCache<int, QImage> m_pictures;
};
