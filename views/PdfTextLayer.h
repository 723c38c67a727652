#pragma once

#include <QFont>
#include <QList>
#include <QString>

// The text layer of a PDF written by Qt, made the text that was drawn.
//
// Qt's PDF engine keeps no characters: each font's ToUnicode map says, for
// every glyph, the lowest code point the font maps to it. CJK fonts give a
// radical's code point (⼴ U+2F34, ⻋ U+2ECB) the glyph of its ideograph
// (广, 车), so a page that shows 广东省 reads back as ⼴东省 when its text
// is copied, searched or extracted. repair() rewrites such maps, each
// radical replaced by the ideograph that shares its glyph in the faces the
// text was drawn in, and appends them to the file as an incremental update:
// the bytes Qt wrote stay as they are, and a reader takes the new maps.
namespace PdfTextLayer {

// Repairs the PDF at path, drawn in faces; does nothing to a file with no
// such glyph. Returns an empty text, or why the file could not be read or
// written.
QString repair(const QString &path, const QList<QFont> &faces);

} // namespace PdfTextLayer
