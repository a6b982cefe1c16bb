#include "app/StopSignalClose.h"

#include <unistd.h>

#include <QTimer>
#include <QWidget>

#include "app/MessageBox.h"
#include "util/StopSignals.h"

namespace kelvara {

StopSignalClose::StopSignalClose() : notifier_(stopSignalFd(), QSocketNotifier::Read) {
    connect(&notifier_, &QSocketNotifier::activated, this, &StopSignalClose::onStopSignal);
}

void StopSignalClose::setWindow(QWidget* window) {
    window_ = window;
    if (requested_) closeWindowOnceNoBoxIsOpen();
}

void StopSignalClose::onStopSignal() {
    char bytes[16];
    while (read(stopSignalFd(), bytes, sizeof bytes) > 0) {
    }
    requested_ = true;
    MessageBox::refuseEveryBox();
    closeWindowOnceNoBoxIsOpen();
}

// The signal is heard inside the open box's event loop. Closing the window there would leave the
// handler that asked running on a closed window (and a window closed while it is being shown
// stays open), so the close waits for the box's loop to have ended.
void StopSignalClose::closeWindowOnceNoBoxIsOpen() {
    if (!window_ || closeScheduled_) return;
    closeScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        closeScheduled_ = false;
        if (MessageBox::openBoxCount() > 0) return closeWindowOnceNoBoxIsOpen();
        if (window_) window_->close();
    });
}

}  // namespace kelvara
