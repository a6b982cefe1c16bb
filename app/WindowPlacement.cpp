#include "app/WindowPlacement.h"

#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace kelvara {

namespace {

int startWithin(int start, int length, int availableStart, int availableLength) {
    return std::max(std::min(start, availableStart + availableLength - length), availableStart);
}

}  // namespace

QPoint placeWithin(const QRect& available, const QSize& frameSize, QPoint wanted) {
    return {startWithin(wanted.x(), frameSize.width(), available.x(), available.width()),
            startWithin(wanted.y(), frameSize.height(), available.y(), available.height())};
}

void keepFrameOnScreen(QWidget& window) {
    const QScreen* screen = window.screen();
    if (!screen) return;
    const QPoint place =
        placeWithin(screen->availableGeometry(), window.frameGeometry().size(), window.pos());
    if (place != window.pos()) window.move(place);
}

void centreFrameOnScreen(QWidget& window) {
    const QScreen* screen = window.screen();
    if (!screen) return;
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(placeWithin(screen->availableGeometry(), frame.size(), frame.topLeft()));
}

}  // namespace kelvara
