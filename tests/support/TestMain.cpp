#include <gtest/gtest.h>

#include <QApplication>

#include "db/erp/EngineLockFolder.h"

// Every test program gets a QApplication (offscreen), since the window and the grids need one,
// and the programs' own lock folder for the embedded engine, which the programs it starts keep.
int main(int argc, char** argv) {
    kelvara::useOwnEngineLockFolder();
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
