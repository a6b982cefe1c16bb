#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

class QWidget;

namespace kelvara::test {

// A person at the display's keyboard and mouse: keys and clicks go through the X server
// (xdotool), so the window manager and the window take them as a person's.
namespace op {

void keys(const QStringList& keys);  // xdotool key names: "Tab", "shift+Tab", "Escape"
void type(const QString& text);
// A click at a point of widget (its centre when at is null).
void click(const QWidget& widget, QPoint at = {});
// Serves the window's events until done() holds; false when timeoutMs passed first.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000);

}  // namespace op

// Presses keys on the next message box once it is shown and holds the focus, from inside the
// box's own event loop (the handler that shows it does not return before it closes); with
// everyBox, on each box shown while it lives.
class BoxAnswer : public QObject {
    Q_OBJECT
public:
    explicit BoxAnswer(QStringList keys, bool everyBox = false);
    bool answered() const { return !texts_.isEmpty(); }
    const QString& text() const { return texts_.first(); }  // of the first box answered
    const QStringList& texts() const { return texts_; }     // of every box answered

private:
    void poll();

    QStringList keys_;
    bool everyBox_;
    QTimer timer_;
    QPointer<QMessageBox> answering_;
    QStringList texts_;
};

}  // namespace kelvara::test
