#pragma once

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

class QWidget;

namespace kelvara {

// SIGTERM and SIGINT end the window's program as its close button does, whatever box is open:
// every box closes as refused, and the window closes once the handler that showed the box has
// ended, from the application's own event loop. Create it after installStopSignalHandlers and
// before the window, so a stop signal during a start-up box is heard too.
class StopSignalClose : public QObject {
    Q_OBJECT
public:
    StopSignalClose();

    // A stop signal arrived.
    bool requested() const { return requested_; }
    // The window to close; closed soon after when a stop signal has already arrived.
    void setWindow(QWidget* window);

private:
    void onStopSignal();
    void closeWindowOnceNoBoxIsOpen();

    QSocketNotifier notifier_;
    QPointer<QWidget> window_;
    bool requested_ = false;
    bool closeScheduled_ = false;
};

}  // namespace kelvara
