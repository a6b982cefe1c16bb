#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <functional>

class QWidget;

namespace kelvara {

// Where a window's frame of frameSize goes to lie wholly inside available: at wanted when it fits
// there, else moved in just as far as needed; a frame larger than available keeps its top-left
// corner on it.
QPoint placeWithin(const QRect& available, const QSize& frameSize, QPoint wanted);

// Where a top-level window's frame goes for its top-left corner to be at wanted, as far as the
// frame fits on its screen's available area. A scale factor scales a window's designed place
// with its size, which can put it partly off the screen.
QPoint frameOnScreenPlace(const QWidget& window, QPoint wanted);

// Where a top-level window's frame stands in the middle of its screen's available area.
QPoint centredFramePlace(const QWidget& window);

// Moves a top-level window to place(window) whenever its size or place changes, or the window
// system learns of its frame, until it is first on the screen framed by the window manager at
// that place. However late the window manager frames or places it, it ends there; moves after
// that are the operator's.
void placeUntilFramed(QWidget& window, std::function<QPoint(const QWidget&)> place);

}  // namespace kelvara
