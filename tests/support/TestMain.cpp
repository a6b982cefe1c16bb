#include <gtest/gtest.h>

#include <QCoreApplication>

#include "db/erp/EngineLockFolder.h"
#include "support/SkipCheck.h"

// The core's tests run on an event loop without a display, with the programs' own lock folder for
// the embedded engine, which the programs they start keep.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    kelvara::useOwnEngineLockFolder();
    QCoreApplication app(argc, argv);
    return kelvara::test::runTestsHoldingSkipsToReasons(argv[0]);
}
