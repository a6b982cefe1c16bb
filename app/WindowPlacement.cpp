#include "app/WindowPlacement.h"

#include <QEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace kelvara {

namespace {

int startWithin(int start, int length, int availableStart, int availableLength) {
    return std::max(std::min(start, availableStart + availableLength - length), availableStart);
}

// Watches a window until it is framed at its place, then leaves it to the operator.
class FramedPlacement : public QObject {
public:
    FramedPlacement(QWidget& window, std::function<QPoint(const QWidget&)> place)
        : QObject(&window), window_(window), place_(std::move(place)) {
        window_.installEventFilter(this);
        connect(&poll_, &QTimer::timeout, this, &FramedPlacement::look);
        poll_.start(kPollMs);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_) {
            switch (event->type()) {
                case QEvent::Show:
                case QEvent::Move:
                case QEvent::Resize:
                case QEvent::Paint:
                    // After the event, once the window has taken it in.
                    if (!settlePending_) {
                        settlePending_ = true;
                        QMetaObject::invokeMethod(this, &FramedPlacement::settle,
                                                  Qt::QueuedConnection);
                    }
                    break;
                default:
                    break;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // A window manager that refuses the place or frames nothing is not fought for ever.
    static constexpr int kPollMs = 50;
    static constexpr int kMostMoves = 20;
    static constexpr int kUnframedLooks = 40;

    bool exposed() const {
        const QWindow* handle = window_.windowHandle();
        return handle && handle->isExposed();
    }
    bool framed() const { return window_.frameGeometry() != window_.geometry(); }

    void settle() {
        settlePending_ = false;
        if (!window_.isVisible()) return;
        const QPoint wanted = place_(window_);
        if (window_.pos() != wanted) {
            if (++moves_ > kMostMoves) return finish();
            window_.move(wanted);
            return;
        }
        if (exposed() && framed()) finish();
    }

    // Qt reads the frame anew only when the window system reports the window's geometry: under
    // load the window manager can set the frame after its last report, leaving Qt with none.
    // Moving the window there and back asks for a report.
    void look() {
        settle();
        if (!poll_.isActive() || !window_.isVisible() || !exposed() || framed()) return;
        if (++unframedLooks_ > kUnframedLooks) return finish();
        const QPoint place = window_.pos();
        window_.move(place + QPoint(0, 1));
        window_.move(place);
    }

    void finish() {
        poll_.stop();
        window_.removeEventFilter(this);
        deleteLater();
    }

    QWidget& window_;
    std::function<QPoint(const QWidget&)> place_;
    QTimer poll_;
    bool settlePending_ = false;
    int moves_ = 0;
    int unframedLooks_ = 0;
};

}  // namespace

QPoint placeWithin(const QRect& available, const QSize& frameSize, QPoint wanted) {
    return {startWithin(wanted.x(), frameSize.width(), available.x(), available.width()),
            startWithin(wanted.y(), frameSize.height(), available.y(), available.height())};
}

QPoint frameOnScreenPlace(const QWidget& window, QPoint wanted) {
    const QScreen* screen = window.screen();
    if (!screen) return wanted;
    return placeWithin(screen->availableGeometry(), window.frameGeometry().size(), wanted);
}

QPoint centredFramePlace(const QWidget& window) {
    const QScreen* screen = window.screen();
    if (!screen) return window.pos();
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    return frameOnScreenPlace(window, frame.topLeft());
}

void placeUntilFramed(QWidget& window, std::function<QPoint(const QWidget&)> place) {
    window.move(place(window));
    new FramedPlacement(window, std::move(place));
}

}  // namespace kelvara
