/*
 * Runs the kelvara executable as a child process on the tests' X display and inspects its windows
 * from outside with the xdotool, xwininfo and xprop tools. The constructor starts the child with
 * the xcb platform and merged output, and the destructor kills it if it is still running. Window
 * lookups ask xdotool for the visible windows of the child's process id, polling until a predicate
 * matches or kShowMilliseconds runs out. geometry and frameExtents parse the text these tools
 * print, and click moves the pointer relative to a window's inner corner. placeInWindow instead
 * builds a window in-process to find where a control lies.
 */
#include "WindowProgram.h"

#include <signal.h>

#include <QTest>

#include "AppTestSupport.h"
#include "app/FrmKelvara.h"
#include "support/TestUser.h"

namespace kelvara::test {

namespace {

// How long waitForWindow polls for a window to appear, in milliseconds.
constexpr int kShowMilliseconds = 20000;

// Returns what xdotool printed to standard output; if the run outlasts ten seconds, the call
// returns whatever output had arrived by then, possibly none.
QString xdotool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

}  // namespace

WindowProgram::WindowProgram(const QString& folder, const QStringList& extraEnvironment,
                             const std::function<void()>& inChild) {
    QStringList environment = QProcess::systemEnvironment();
    // The child always gets QT_QPA_PLATFORM=xcb after the system environment, followed by the
    // caller's NAME=VALUE entries.
    environment << QStringLiteral("QT_QPA_PLATFORM=xcb") << extraEnvironment;
    process_.setEnvironment(environment);
    if (inChild) process_.setChildProcessModifier(inChild);
    // Standard error is merged into standard output, so output() returns both.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // A hook may make the child another user, who may not reach the build tree.
    const QString program = inChild ? reachableProgram(QStringLiteral(KELVARA_EXECUTABLE))
                                    : QStringLiteral(KELVARA_EXECUTABLE);
    process_.start(program, {QStringLiteral("--folder"), folder});
    process_.waitForStarted();
}

// Only a running child is killed, and waiting after the kill reaps it before the QProcess goes
// away.
WindowProgram::~WindowProgram() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished();
}

QList<WindowProgram::Window> WindowProgram::visibleWindows() const {
    QList<Window> windows;
    const QString ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                 QStringLiteral("--pid"), QString::number(process_.processId())});
    // xdotool prints one window id per line; a second xdotool call fetches each id's title.
    for (const QString& id : ids.split(u'\n', Qt::SkipEmptyParts))
        windows.append({id, xdotool({QStringLiteral("getwindowname"), id}).trimmed()});
    return windows;
}

QString WindowProgram::waitForWindow(const std::function<bool(const Window&)>& wanted) const {
    QString found;
    const bool shown = QTest::qWaitFor(
        [&] {
            for (const Window& window : visibleWindows()) {
                // found is overwritten on every match, so when several windows satisfy wanted, the
                // last one in xdotool's list is returned.
                if (wanted(window)) found = window.id;
            }
            return !found.isEmpty();
        },
        kShowMilliseconds);
    return shown ? found : QString();
}

QString WindowProgram::waitForWindow(const QString& title) const {
    return waitForWindow([&](const Window& window) { return window.title == title; });
}

// Matches on a prefix because the main window's title continues with a path after its caption.
QString WindowProgram::waitForMainWindow() const {
    return waitForWindow(
        [](const Window& window) { return window.title.startsWith(u"生鮮資料輸出"); });
}

QPoint WindowProgram::placeInWindow(const char* name, const std::function<QPoint(QWidget&)>& at) {
    // Headless mode is on only while this in-process window exists, and it is set back to not
    // headless before returning.
    MessageBox::setHeadless(true);
    // Rows, so that cells have a place.
    ProgramFolder folder(QStringLiteral(
        "INSERT INTO ITEM (YOBIDASHI_CODE, SYO_NAME_1) VALUES (1, 'a'), (2, 'b'), (3, 'c');"));
    TFormKelvara window(folder.path());
    showAndRead(window);
    auto* control = child<QWidget>(window, name);
    // mapTo turns the point into window coordinates: a control 77 by 22 pixels at (208,8), inside
    // a panel at the window's corner, has rect().center() (38,10) and maps to (246,18).
    const QPoint point = control->mapTo(&window, at ? at(*control) : control->rect().center());
    MessageBox::setHeadless(false);
    return point;
}

QRect WindowProgram::geometry(const QString& id) {
    // xdotool's own geometry counts the window manager's border in twice; xwininfo's does not.
    QProcess process;
    process.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    process.waitForFinished(10000);
    QRect place;
    for (const QString& line : QString::fromUtf8(process.readAllStandardOutput()).split(u'\n')) {
        const int value = line.section(u':', 1).trimmed().toInt();
        // moveLeft and moveTop keep the size while setWidth and setHeight keep the corner, so the
        // order in which xwininfo prints these lines does not matter.
        if (line.contains(u"Absolute upper-left X:")) place.moveLeft(value);
        if (line.contains(u"Absolute upper-left Y:")) place.moveTop(value);
        if (line.contains(u"Width:")) place.setWidth(value);
        if (line.contains(u"Height:")) place.setHeight(value);
    }
    return place;
}

QList<int> WindowProgram::frameExtents(const QString& id) {
    QProcess process;
    process.start(QStringLiteral("xprop"),
                  {QStringLiteral("-id"), id, QStringLiteral("_NET_FRAME_EXTENTS")});
    process.waitForFinished(10000);
    // "_NET_FRAME_EXTENTS(CARDINAL) = 1, 1, 20, 1"
    QList<int> extents;
    // Takes the text after '=' and splits it on commas, so the sample line gives {1, 1, 20, 1};
    // output without an '=' gives an empty list.
    for (const QString& part : QString::fromUtf8(process.readAllStandardOutput())
                                   .section(u'=', 1)
                                   .split(u',', Qt::SkipEmptyParts))
        extents << part.trimmed().toInt();
    return extents;
}

void WindowProgram::click(const QString& id, QPoint at) {
    // Without --sync, which waits for ever when the pointer already stands there.
    const QPoint global = geometry(id).topLeft() + at;
    xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
             QStringLiteral("click"), QStringLiteral("1")});
}

// Sends the signal straight to the child's process id, without going through QProcess.
void WindowProgram::signal(int number) const { ::kill(process_.processId(), number); }

// Returns false on timeout and leaves the child running, for the destructor to kill.
bool WindowProgram::waitForExit(int timeoutMs) { return process_.waitForFinished(timeoutMs); }

}  // namespace kelvara::test
