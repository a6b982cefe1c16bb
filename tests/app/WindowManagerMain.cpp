#include <gtest/gtest.h>

#include <QApplication>

#include "XSession.h"

// The tests whose faults only show where a window manager moves the focus run on a display of
// their own with one.
int main(int argc, char** argv) {
    const kelvara::test::XSession session;
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
