/*
 * Drives the display's keyboard and mouse by running xdotool as a child process, and answers
 * message boxes from a timer. Each op function builds an xdotool argument list and hands it to one
 * helper, which waits up to ten seconds and records a test failure, with xdotool's standard error,
 * on a timeout or a nonzero exit. BoxAnswer polls every 10 ms for an active modal QMessageBox. It
 * remembers the box it answered so that box is not answered twice, records the box's text and
 * sends its keys.
 */
#include "Operator.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <QWidget>

namespace kelvara::test {

namespace op {

namespace {

void xdotool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    // This blocks the calling thread, so no events are served meanwhile; a failure is recorded but
    // does not stop the test.
    const bool finished = process.waitForFinished(10000);
    EXPECT_TRUE(finished && process.exitCode() == 0)
        << "xdotool " << arguments.join(u' ').toStdString() << ": "
        << process.readAllStandardError().toStdString();
}

}  // namespace

void keys(const QStringList& keys) { xdotool(QStringList{QStringLiteral("key")} + keys); }

void type(const QString& text) { xdotool({QStringLiteral("type"), text}); }

void click(const QWidget& widget, QPoint at) {
    // A null point means the centre, so a click asked for at (0,0) lands on the centre instead.
    const QPoint global = widget.mapToGlobal(at.isNull() ? widget.rect().center() : at);
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()),
             QString::number(global.y()), QStringLiteral("click"), QStringLiteral("1")});
}

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    return QTest::qWaitFor(done, timeoutMs);
}

}  // namespace op

BoxAnswer::BoxAnswer(QStringList keys, bool everyBox)
    : keys_(std::move(keys)), everyBox_(everyBox) {
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, &BoxAnswer::poll);
    timer_.start();
}

void BoxAnswer::poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // A box answered stays the active one until its keys have reached it.
    if (!box || !box->isActiveWindow() || box == answering_) return;
    // Without everyBox the timer stops at the first box answered, so later boxes are left alone.
    if (!everyBox_) timer_.stop();
    answering_ = box;
    texts_ << box->text();
    op::keys(keys_);
}

}  // namespace kelvara::test
