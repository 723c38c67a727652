/*
 * Marks search matches in three kinds of view: a painter pass over one-line text drawn in a
 * rectangle, an overlay child widget over a read-only line edit, and extra selections in a plain
 * text box. The line-edit overlay is looked up again by its object name, so repeated calls on one
 * edit reuse one overlay. The overlay follows the edit's size through an event filter, repaints
 * whenever the cursor moves, and paints through the same painter pass with an unbounded width.
 */
#include "views/MatchHighlight.h"

#include <QFontMetricsF>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextBlock>
#include <QTextCursor>

namespace {

// The edit's text starts this far inside its contents, as QLineEdit draws it.
constexpr int lineEditTextMargin = 2;

// Paints over a read-only line edit, where its text is drawn. Its text is
// laid out from the left while the cursor stands at the start, which is
// where showing a row leaves it.
class LineEditMarks final : public QWidget
{
public:
    explicit LineEditMarks(QLineEdit *edit) : QWidget(edit), m_edit(edit)
    {
        // Clicks and drags go through to the edit underneath, so selecting and moving the cursor
        // still work there.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // mark() finds the overlay again by this name; a second overlay would otherwise be stacked
        // on each call.
        setObjectName(QStringLiteral("matchMarks"));
        // The marks are drawn only while the cursor stands at the start, so every cursor move must
        // repaint to hide or show them.
        connect(edit, &QLineEdit::cursorPositionChanged, this, qOverload<>(&QWidget::update));
        edit->installEventFilter(this);
        setGeometry(edit->rect());
    }

    void setRanges(const std::vector<TextRange> &ranges)
    {
        m_ranges = ranges;
        // An overlay given no ranges hides itself rather than being deleted, and comes back on the
        // next non-empty call.
        setVisible(!ranges.empty());
        update();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Keeps the overlay exactly over the edit; the event is then passed on, so the edit still
        // handles its own resize.
        if (watched == m_edit && event->type() == QEvent::Resize)
            setGeometry(m_edit->rect());
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent *) override
    {
        // Once the cursor leaves the start or text is selected, the edit may have scrolled its
        // text, and the computed x positions would no longer match.
        if (m_edit->cursorPosition() != 0 || m_edit->hasSelectedText())
            return;
        QStyleOptionFrame option;
        option.initFrom(m_edit);
        option.rect = m_edit->contentsRect();
        option.lineWidth =
            m_edit->hasFrame()
                ? m_edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, m_edit)
                : 0;
        option.midLineWidth = 0;
        option.state |= QStyle::State_Sunken;
        option.features = QStyleOptionFrame::None;
        // The text rectangle is worked out as QLineEdit does it: the style's contents rectangle
        // for this frame, less the text margins and the fixed inner margin.
        QRect text = m_edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, m_edit);
        text = text.marginsRemoved(m_edit->textMargins());
        text.adjust(lineEditTextMargin, 0, -lineEditTextMargin, 0);
        QPainter painter(this);
        // The edit shows its whole text and lets the rest run off the
        // right edge; no elision.
        MatchHighlight::paint(&painter,
                              QRect(text.left(), text.top(), QWIDGETSIZE_MAX, text.height()),
                              m_edit->font(), m_edit->text(), m_edit->alignment(), m_ranges);
    }

private:
    QLineEdit *m_edit;
    std::vector<TextRange> m_ranges;
};

} // namespace

QColor MatchHighlight::colour()
{
    return QColor(255, 221, 87);
}

void MatchHighlight::paint(QPainter *painter, const QRect &textRect, const QFont &font,
                           const QString &text, Qt::Alignment alignment,
                           const std::vector<TextRange> &ranges)
{
    if (ranges.empty() || text.isEmpty())
        return;
    const QFontMetricsF metrics(font);
    // The line-edit overlay passes a width of QWIDGETSIZE_MAX, which counts as wide: the text is
    // neither elided nor aligned, only laid out from the left.
    const bool wide = textRect.width() >= QWIDGETSIZE_MAX / 2;
    const QString shown =
        wide ? text : QFontMetrics(font).elidedText(text, Qt::ElideRight, textRect.width());
    // The characters left whole before the ellipsis.
    const qsizetype whole = shown == text ? text.size() : qMax<qsizetype>(0, shown.size() - 1);
    qreal left = textRect.left();
    if (!wide && (alignment & Qt::AlignRight))
        left = textRect.right() + 1 - metrics.horizontalAdvance(shown);
    else if (!wide && (alignment & Qt::AlignHCenter))
        left = textRect.left() + (textRect.width() - metrics.horizontalAdvance(shown)) / 2;
    const qreal height = metrics.height();
    const qreal top = textRect.top() + (textRect.height() - height) / 2;

    painter->save();
    // Multiply keeps what is underneath visible: white becomes the yellow, black text stays black,
    // and a selection colour is tinted rather than covered.
    painter->setCompositionMode(QPainter::CompositionMode_Multiply);
    painter->setPen(Qt::NoPen);
    painter->setBrush(colour());
    for (const TextRange &range : ranges) {
        // With whole 3, a range starting at 2 of length 5 is cut to end 3 and marks one character;
        // a range starting at 4 is skipped.
        const qsizetype end = qMin(range.start + range.length, whole);
        if (range.start >= end)
            continue;
        // Both ends are measured as prefix widths of the shown string, which matches the text for
        // every index below whole.
        const qreal x0 = left + metrics.horizontalAdvance(shown.left(range.start));
        const qreal x1 = left + metrics.horizontalAdvance(shown.left(end));
        painter->drawRect(QRectF(x0, top, x1 - x0, height));
    }
    painter->restore();
}

void MatchHighlight::mark(QLineEdit *edit, const std::vector<TextRange> &ranges)
{
    // The cast holds because only this code creates a direct child named matchMarks.
    auto *marks = static_cast<LineEditMarks *>(
        edit->findChild<QWidget *>(QStringLiteral("matchMarks"), Qt::FindDirectChildrenOnly));
    if (!marks) {
        // With no overlay yet and nothing to mark, none is created.
        if (ranges.empty())
            return;
        marks = new LineEditMarks(edit);
    }
    marks->setRanges(ranges);
}

void MatchHighlight::mark(QPlainTextEdit *memo, const std::vector<TextRange> &ranges)
{
    // Every call replaces all extra selections of the box, so empty ranges clear the earlier
    // marks.
    QList<QTextEdit::ExtraSelection> selections;
    for (const TextRange &range : ranges) {
        QTextEdit::ExtraSelection selection;
        selection.cursor = QTextCursor(memo->document());
        selection.cursor.setPosition(int(range.start));
        selection.cursor.setPosition(int(range.start + range.length), QTextCursor::KeepAnchor);
        selection.format.setBackground(colour());
        selections << selection;
    }
    memo->setExtraSelections(selections);
}
