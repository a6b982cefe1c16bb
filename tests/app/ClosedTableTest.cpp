/*
 * Checks the error an import gives when the stores tab's table never opened. The folder is seeded
 * with the shop table dropped and an ERP database holding one customer, so switching to tab 1
 * fails to open the table and shows one box, and the import button on that tab adds a second box
 * whose text is compared word for word.
 */
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include "AppTestSupport.h"
#include "app/FrmKelvara.h"
#include "support/ErpFixture.h"

namespace kelvara::test {
namespace {

using ClosedTableTest = AppTest;

TEST_F(ClosedTableTest, ImportWithTheTableClosedGivesTheClosedDataSetsError) {
    ProgramFolder folder(QStringLiteral("DROP TABLE shop;"));
    writeErpConfig(folder.path(),
                   createErpDatabase(folder.path(), QStringLiteral("erp"),
                                     QStringLiteral("INSERT INTO CUSTOMER (CUST_ID, CUST_ID2, "
                                                    "CUST_NAME) VALUES ('C1', '12', 'x');")));
    TFormKelvara window(folder.path());
    showAndRead(window);
    child<QTabWidget>(window, "PageControl1")->setCurrentIndex(1);
    ASSERT_EQ(boxTexts().size(), 1);  // the failed open
    QTest::mouseClick(child<QToolButton>(window, "SpeedButton1"), Qt::LeftButton);
    ASSERT_EQ(boxTexts().size(), 2);
    EXPECT_EQ(boxTexts()[1],
              QStringLiteral("ADODataSet1: Cannot perform this operation on a closed dataset."));
}

}  // namespace
}  // namespace kelvara::test
