#pragma once

#include "data/search/MatchRanges.h"

#include <QColor>
#include <QRect>

#include <vector>

class QFont;
class QLineEdit;
class QPainter;
class QPlainTextEdit;

// How the views mark what a search's criteria matched: as a highlighter pen
// would, over whatever is drawn there, selection included.
namespace MatchHighlight {

QColor colour();

// Marks the ranges of a one-line text as a view draws it in textRect with
// font: elided at the right when it does not fit, aligned by alignment.
// Parts cut off by the elision are not marked.
void paint(QPainter *painter, const QRect &textRect, const QFont &font, const QString &text,
           Qt::Alignment alignment, const std::vector<TextRange> &ranges);

// Marks the ranges of a read-only line edit's text, until it is given
// other ranges; while the user moves its cursor off the start, the marks
// wait.
void mark(QLineEdit *edit, const std::vector<TextRange> &ranges);
// Marks the ranges of a text box's text.
void mark(QPlainTextEdit *memo, const std::vector<TextRange> &ranges);

} // namespace MatchHighlight
