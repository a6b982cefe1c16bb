#include <gtest/gtest.h>

#include <QApplication>

#include "db/erp/EngineLockFolder.h"
#include "support/SkipCheck.h"

// The window and the grids need a QApplication, offscreen unless the caller names a platform; the
// embedded engine gets the programs' own lock folder, which the programs the tests start keep.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    kelvara::useOwnEngineLockFolder();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return kelvara::test::runTestsHoldingSkipsToReasons(argv[0]);
}
