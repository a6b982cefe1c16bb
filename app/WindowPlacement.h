#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace kelvara {

// Where a window's frame of frameSize goes to lie wholly inside available: at wanted when it fits
// there, else moved in just as far as needed; a frame larger than available keeps its top-left
// corner on it.
QPoint placeWithin(const QRect& available, const QSize& frameSize, QPoint wanted);

// Moves a top-level window so that its frame lies on its screen's available area, as far as it
// fits. A scale factor scales a window's designed place with its size, which can put it partly
// off the screen.
void keepFrameOnScreen(QWidget& window);

// Moves a top-level window so that its frame stands in the middle of its screen's available area.
void centreFrameOnScreen(QWidget& window);

}  // namespace kelvara
