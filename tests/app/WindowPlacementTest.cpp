#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <cmath>

#include "AppTestSupport.h"
#include "WindowProgram.h"

namespace kelvara::test {
namespace {

// The window's designed place, in the screen's pixels at a scale factor of 1.
constexpr QPoint kDesignedPlace(264, 162);

// One axis of the frame's place: the designed one scaled where the frame fits there, else as far
// towards it as the screen allows. Qt places a scaled window in whole scaled pixels, so that
// can fall up to a scaled pixel short of the screen's edge.
bool placedOnAxis(int start, int designed, double scale, int frameLength, int screenLength) {
    const int wanted = qRound(designed * scale);
    if (wanted + frameLength <= screenLength) return start == wanted;
    const int end = start + frameLength;
    return end <= screenLength && end >= screenLength - std::ceil(scale);
}

TEST(WindowPlacementTest, TheWindowOpensWhollyOnTheScreenAtItsPlaceWhereThatFits) {
    const QSize screen = QGuiApplication::primaryScreen()->size();
    for (const double scale : {1.0, 1.25, 1.5, 2.0}) {
        SCOPED_TRACE(scale);
        ProgramFolder folder;
        WindowProgram program(folder.path(), {QStringLiteral("QT_SCALE_FACTOR=%1").arg(scale)});
        const QString window = program.waitForMainWindow();
        ASSERT_FALSE(window.isEmpty());
        // The window manager's border is known once it has framed the window, and Qt may move
        // the window again once it has learnt of the border.
        QRect frame;
        const bool placed = QTest::qWaitFor([&] {
            const QList<int> extents = WindowProgram::frameExtents(window);
            if (extents.size() != 4 || extents[2] == 0) return false;
            frame = WindowProgram::geometry(window).adjusted(-extents[0], -extents[2], extents[1],
                                                             extents[3]);
            return placedOnAxis(frame.x(), kDesignedPlace.x(), scale, frame.width(),
                                screen.width()) &&
                   placedOnAxis(frame.y(), kDesignedPlace.y(), scale, frame.height(),
                                screen.height());
        });
        EXPECT_TRUE(placed) << "frame at " << frame.x() << ',' << frame.y() << ' ' << frame.width()
                            << 'x' << frame.height();
        EXPECT_TRUE(QRect(QPoint(0, 0), screen).contains(frame));
    }
}

// A window's frame in device pixels once the window manager has framed it; null before.
QRect frameOf(const QString& window) {
    const QList<int> extents = WindowProgram::frameExtents(window);
    if (extents.size() != 4 || extents[2] == 0) return {};
    return WindowProgram::geometry(window).adjusted(-extents[0], -extents[2], extents[1],
                                                    extents[3]);
}

// The boxes that stand for no window on the screen: the start-up errors, before the window is
// shown, and the clear's confirmation.
TEST(WindowPlacementTest, BoxesOfNoShownWindowOpenCentredOnTheScreen) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    struct Case {
        const char* what;
        bool withDataLink;
        QString title;
    };
    for (const Case& c : {Case{"a start-up error", false, QStringLiteral("kelvara")},
                          Case{"the clear's confirmation", true, QStringLiteral("Confirm")}}) {
        SCOPED_TRACE(c.what);
        ProgramFolder folder({}, c.withDataLink);
        WindowProgram program(folder.path());
        if (c.withDataLink) {
            const QString window = program.waitForMainWindow();
            ASSERT_FALSE(window.isEmpty());
            ASSERT_TRUE(QTest::qWaitFor([&] { return !frameOf(window).isNull(); }));
            // The clear button, at its designed place in the window.
            WindowProgram::click(window, QPoint(208 + 77 / 2, 8 + 22 / 2));
        }
        const QString box = program.waitForWindow(c.title);
        ASSERT_FALSE(box.isEmpty());
        QRect frame;
        const bool centred = QTest::qWaitFor([&] {
            frame = frameOf(box);
            const QPoint off = frame.center() - screen.center();
            return !frame.isNull() && std::abs(off.x()) <= 1 && std::abs(off.y()) <= 1;
        });
        EXPECT_TRUE(centred) << "frame at " << frame.x() << ',' << frame.y() << ' ' << frame.width()
                             << 'x' << frame.height();
    }
}

}  // namespace
}  // namespace kelvara::test
