#pragma once

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <functional>

class QWidget;

namespace kelvara::test {

// The kelvara program itself opening its window on the tests' display, seen as the window
// manager sees it: its top-level windows by X id and title.
class WindowProgram {
public:
    struct Window {
        QString id;
        QString title;
    };

    // extraEnvironment: NAME=VALUE entries added to the tests' own; inChild runs in the child
    // before the program starts.
    explicit WindowProgram(const QString& folder, const QStringList& extraEnvironment = {},
                           const std::function<void()>& inChild = {});
    ~WindowProgram();
    WindowProgram(const WindowProgram&) = delete;
    WindowProgram& operator=(const WindowProgram&) = delete;

    QList<Window> visibleWindows() const;
    // A visible window wanted() picks once one shows; empty when none did.
    QString waitForWindow(const std::function<bool(const Window&)>& wanted) const;
    // The first visible window with that title once one shows; empty when none did.
    QString waitForWindow(const QString& title) const;
    // The main window (its title starts with the caption) once it shows; empty when it did not.
    QString waitForMainWindow() const;
    // A window's place on the screen in device pixels, its title bar and border not included.
    static QRect geometry(const QString& id);
    // The window manager's border around a window: left, right, top, bottom.
    static QList<int> frameExtents(const QString& id);
    // A click at a point of a window, in its own device pixels.
    static void click(const QString& id, QPoint at);
    // Where a control of the window sits in the window, in its own pixels (its centre, or what at
    // gives), with three rows in ITEM: the program's window is laid out as one built here.
    static QPoint placeInWindow(const char* name, const std::function<QPoint(QWidget&)>& at = {});

    void signal(int number) const;
    // True once the process ended by itself within timeoutMs (a hang guard, not a time goal).
    bool waitForExit(int timeoutMs = 20000);
    int exitCode() const { return process_.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return process_.exitStatus(); }
    QByteArray output() { return process_.readAll(); }

private:
    QProcess process_;
};

}  // namespace kelvara::test
