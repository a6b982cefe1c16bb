/*
 * Covers how an import behaves when it fails or meets other writers. ImportFixture sets up the ERP
 * source (erpData or erpDatabaseName) and the packing SQLite file (packingData). import(tab) runs
 * one tab's import, and errorOf captures the message it raises. The tests check the error text,
 * the dataset state left behind and the rows actually stored. Further tests cover rereading rows
 * that another connection committed and the per-table ImportLock.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include "ImportFixture.h"
#include "db/packing/ImportLock.h"
#include "erp/ErpTestSupport.h"

using namespace kelvara;

namespace {

class ImportFailureTest : public ::testing::Test, protected test::ImportFixture {};

// One order, B1, has three lines over three products, so a full import of a tab yields three item
// or plu rows; the customers' CUST_ID2 values 201 and 202 feed the shop tab.
const QString kProducts = QStringLiteral(R"(
    INSERT INTO PRODUCT (PROD_BARCODE, PROD_NAME) VALUES ('200001', 'a');
    INSERT INTO PRODUCT (PROD_BARCODE, PROD_NAME) VALUES ('200002', 'b');
    INSERT INTO PRODUCT (PROD_BARCODE, PROD_NAME) VALUES ('200003', 'c');
    INSERT INTO CUSTOMER (CUST_ID, CUST_ID2, CUST_NAME) VALUES ('C1', '201', 'a');
    INSERT INTO CUSTOMER (CUST_ID, CUST_ID2, CUST_NAME) VALUES ('C2', '202', 'b');
    INSERT INTO ORDER_MASTER (MASTERBILLID, CUST_ID, FR_DATE, PROJ_ID)
        VALUES ('B1', 'C1', '2024-05-01', 'C02');
    INSERT INTO ORDER_SUB (MASTERBILLID, PROD_BARCODE, SALE_PRICE, QTY, ITEM_COUNT)
        VALUES ('B1', '200001', 1, 1, 1);
    INSERT INTO ORDER_SUB (MASTERBILLID, PROD_BARCODE, SALE_PRICE, QTY, ITEM_COUNT)
        VALUES ('B1', '200002', 1, 1, 1);
    INSERT INTO ORDER_SUB (MASTERBILLID, PROD_BARCODE, SALE_PRICE, QTY, ITEM_COUNT)
        VALUES ('B1', '200003', 1, 1, 1);
)");

// Nothing listens on port 1 of the loopback.
const QString kUnreachable = QStringLiteral("127.0.0.1/1:/srv/erp.fdb");

// Packing table names indexed by tab; ORDER is an SQL keyword, so SQLite needs it bracket-quoted.
const char* const kTables[] = {"ITEM", "shop", "[order]"};

}  // namespace

// Tabs outside 0 to 2 return 0 even with an unreachable ERP, which shows the tab is checked before
// any connection is tried.
TEST_F(ImportFailureTest, OtherTabIndexesDoNothing) {
    erpDatabaseName(kUnreachable);
    packingData();
    for (int tab : {-1, 3}) {
        EXPECT_EQ(import(tab), 0) << "the ERP database is not even reached";
    }
}

TEST_F(ImportFailureTest, UnreachableErpEndsTheImportBeforeAnyRow) {
    erpDatabaseName(kUnreachable);
    packingData("INSERT INTO ITEM (YOBIDASHI_CODE, KAKO_TIME) VALUES (1, 5);");
    for (int tab : {0, 1, 2}) {
        EXPECT_TRUE(test::errorOf([&] { import(tab); })
                        .startsWith(QStringLiteral(
                            "Unable to complete network request to host \"127.0.0.1\".\n")))
            << tab;
        // Browse means no row was begun, and the preset row 1|5 is checked below to be unchanged
        // after all three attempts.
        EXPECT_EQ(table().state(), DataSetState::Browse);
    }
    EXPECT_EQ(stored(QStringLiteral("select YOBIDASHI_CODE, KAKO_TIME from ITEM")), u"1|5");
}

TEST_F(ImportFailureTest, MissingStrlenFailsTheItemQuery) {
    // The item query calls STRLEN, so dropping it makes the ERP reject that query before any row
    // reaches the packing table.
    erpData(kProducts + "DROP FUNCTION STRLEN;");
    packingData();
    const QString message = test::errorOf([&] { import(0); });
    EXPECT_TRUE(message.contains(QStringLiteral("Function unknown\nSTRLEN")))
        << message.toStdString();
    EXPECT_EQ(stored(QStringLiteral("select count(*) from ITEM")), u"0");
}

TEST_F(ImportFailureTest, MissingPackingColumnLeavesTheFirstRowUnpostedWithTheColumnsBeforeIt) {
    const struct {
        int tab;
        const char* dropped;
        const char* setBefore;
    } cases[] = {{0, "KAKO_TIME", "SYOMI_FLG"},
                 {1, "SEISAN_BLOCK", "SEISAN_JUN"},
                 {2, "pop_message", "markdown_data"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dropped);
        // Each case uses a fresh fixture, so a column dropped in one case cannot affect the next.
        test::ImportFixture f;
        f.erpData(kProducts);
        f.packingData(
            QStringLiteral("ALTER TABLE %1 DROP COLUMN %2;").arg(kTables[c.tab], c.dropped));
        EXPECT_EQ(test::errorOf([&] { f.import(c.tab); }),
                  QStringLiteral("ADODataSet1: Field '%1' not found").arg(c.dropped));
        // The row stays in Insert with the earlier column already set, which shows the fields are
        // filled in order and the failure stops at the dropped one.
        EXPECT_EQ(f.table().state(), DataSetState::Insert);
        EXPECT_FALSE(
            f.table().value(f.table().fieldByName(QString::fromUtf8(c.setBefore))).isNull());
        EXPECT_EQ(f.stored(QStringLiteral("select count(*) from %1").arg(kTables[c.tab])), u"0");
    }
}

TEST_F(ImportFailureTest, ARefusedPostKeepsTheRowsPostedBefore) {
    const struct {
        int tab;
        const char* key;
        const char* refused;
    } cases[] = {
        {0, "YOBIDASHI_CODE", "200002"}, {1, "TENPO_CODE", "202"}, {2, "plu_no", "'200002'"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(kTables[c.tab]);
        test::ImportFixture f;
        f.erpData(kProducts);
        // The trigger aborts only the second key's insert; tab 2 quotes its key because plu_no
        // holds text.
        f.packingData(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON %1 WHEN NEW.%2 = %3 "
                                     "BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                          .arg(kTables[c.tab], c.key, c.refused));
        EXPECT_EQ(test::errorOf([&] { f.import(c.tab); }), u"refused");
        EXPECT_EQ(f.table().state(), DataSetState::Insert);
        // A count of 1 shows the first row's post was kept and not rolled back by the later
        // failure.
        EXPECT_EQ(f.stored(QStringLiteral("select count(*) from %1").arg(kTables[c.tab])), u"1");
    }
}

// Another process's import, run while this one's table was open, is read before importing.
TEST_F(ImportFailureTest, RowsCommittedElsewhereSinceTheTableWasReadAreReadFirst) {
    erpData(kProducts);
    packingData();
    openTab(0);
    PackingConnection other;
    other.setConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + packingPath());
    PackingDataSet otherTable(other);
    otherTable.setCommandText(QStringLiteral("select * from ITEM"));
    otherTable.open();
    otherTable.append();
    otherTable.setInteger(u"YOBIDASHI_CODE", 200002);
    otherTable.post();
    // The open table has not seen the other connection's row yet.
    ASSERT_EQ(table().recordCount(), 0);

    EXPECT_EQ(import(0), 3);
    // The row posted elsewhere keeps the first rowid and is not inserted twice; only 200001 and
    // 200003 are added after it.
    EXPECT_EQ(stored(QStringLiteral("select YOBIDASHI_CODE from ITEM order by rowid")),
              u"200002\n200001\n200003");
    EXPECT_EQ(table().recordCount(), 3);
    // Nothing committed elsewhere since: the rows held are not read again.
    QSignalSpy resets(&table(), &PackingDataSet::reset);
    EXPECT_EQ(import(0), 3);
    // No reset signal means the held rows were not read again.
    EXPECT_EQ(resets.count(), 0);
}

// One import at a time into a table, in this process or another; the other tables are free.
TEST_F(ImportFailureTest, AnImportIntoATableAnotherImportHoldsChangesNothing) {
    erpData(kProducts);
    packingData("INSERT INTO ITEM (YOBIDASHI_CODE) VALUES (5);");
    PackingConnection other;
    other.setConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + packingPath());
    other.open();
    // Lock names differ from kTables: order has no brackets, because it names the lock, not an SQL
    // identifier.
    const char* const lockNames[] = {"ITEM", "shop", "order"};
    for (int tab : {0, 1, 2}) {
        SCOPED_TRACE(tab);
        const QString before = stored(QStringLiteral("select count(*) from %1").arg(kTables[tab]));
        {
            const ImportLock running(other, QString::fromLatin1(lockNames[tab]));
            // The holder shown is this test process, since the other connection lives in the same
            // process.
            EXPECT_EQ(test::errorOf([&] { import(tab); }),
                      QStringLiteral("another import into %1 is running: test_import (process "
                                     "%2, user root)")
                          .arg(QLatin1String(lockNames[tab]))
                          .arg(QCoreApplication::applicationPid()));
            EXPECT_EQ(stored(QStringLiteral("select count(*) from %1").arg(kTables[tab])), before);
            // Maps 0 to 1, 1 to 2 and 2 to 0, so each tab's lock is shown not to block a different
            // table.
            const int otherTab = (tab + 1) % 3;
            EXPECT_GT(import(otherTab), 0);
        }
        // Leaving the block destroys the lock, after which the same import succeeds.
        EXPECT_GT(import(tab), 0) << "the lock goes with its holder";
    }
}
