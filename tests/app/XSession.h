#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>

namespace kelvara::test {

// A display of the tests' own under a window manager: an Xvfb server on a free display number
// with openbox on it, both ended with the session or, should the tests die, with them. A window
// manager gives the focus back to the widget that had it when a modal box closes, which the
// offscreen platform does not.
class XSession {
public:
    XSession();  // exits the process with a message when either cannot be started
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    const QByteArray& display() const { return display_; }  // ":N"

private:
    pid_t server_ = -1;
    pid_t windowManager_ = -1;
    QByteArray display_;
};

}  // namespace kelvara::test
