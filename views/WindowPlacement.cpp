#include "views/WindowPlacement.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMargins>
#include <QRect>
#include <QScreen>
#include <QSettings>
#include <QWidget>

void centreWindow(QWidget *window, const QRect &area, const QWidget *framedLike)
{
    // Qt's own placement of dialogs guesses a frame of 10 by 40 pixels when
    // it sees none, which puts a dialog off centre wherever there is none.
    QMargins frame;
    if (framedLike && framedLike->isVisible()) {
        const QRect outer = framedLike->frameGeometry();
        const QRect inner = framedLike->geometry();
        frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    }
    const QSize outerSize = window->size().grownBy(frame);
    QPoint topLeft(area.x() + (area.width() - outerSize.width()) / 2,
                   area.y() + (area.height() - outerSize.height()) / 2);

    QScreen *screen = QGuiApplication::screenAt(area.center());
    if (!screen && framedLike)
        screen = framedLike->screen();
    if (screen) {
        const QRect room = screen->availableGeometry();
        topLeft.setX(qBound(room.left(), topLeft.x(),
                            qMax(room.left(), room.right() + 1 - outerSize.width())));
        topLeft.setY(qBound(room.top(), topLeft.y(),
                            qMax(room.top(), room.bottom() + 1 - outerSize.height())));
    }
    window->move(topLeft);
}

namespace {

QString visibleKey(const QString &key)
{
    return QStringLiteral("windows/%1/visible").arg(key);
}

// Under the maker's name, so that it is the program's wherever it is installed.
QSettings settings()
{
    return QSettings(QStringLiteral("Kelvarn"), QCoreApplication::applicationName());
}

} // namespace

bool rememberedVisible(const QString &key, bool byDefault)
{
    return settings().value(visibleKey(key), byDefault).toBool();
}

void rememberVisible(const QString &key, bool visible)
{
    settings().setValue(visibleKey(key), visible);
}
