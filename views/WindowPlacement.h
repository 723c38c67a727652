#pragma once

class QRect;
class QString;
class QWidget;

// Puts a window, not yet shown, so that its frame stands centred on an area
// of the desktop and inside the screen holding that area. The frame's
// extents are taken from a window already on screen, which the window
// manager frames alike; without a window manager there is no frame, and the
// window itself is centred.
void centreWindow(QWidget *window, const QRect &area, const QWidget *framedLike);

// Whether a panel the user shows and hides (named by key) was shown when
// last left, and remembering it, in the user's settings of the program.
bool rememberedVisible(const QString &key, bool byDefault);
void rememberVisible(const QString &key, bool visible);
