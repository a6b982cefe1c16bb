#include <gtest/gtest.h>

#include <QApplication>

#include "XSession.h"
#include "support/SkipCheck.h"

// The tests whose faults only show where a window manager moves the focus run on a display of
// their own with one. Listing the tests needs no display.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    const kelvara::test::XSession session;
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    return kelvara::test::runTestsHoldingSkipsToReasons(argv[0]);
}
