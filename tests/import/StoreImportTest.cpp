/*
 * Checks the import of ERP CUSTOMER rows into the shop table, keyed by the store number in
 * CUST_ID2. Customers with a usable number update the first shop row with that TENPO_CODE or
 * insert a new one. Imported rows get fixed defaults in the columns the import fills. Columns the
 * import does not write, shop rows with no matching customer, and later duplicate shop rows are
 * left alone. Running the import twice must give the same count and the same table.
 */
#include <gtest/gtest.h>

#include "ImportFixture.h"

using namespace kelvara;

namespace {

class StoreImportTest : public ::testing::Test, protected test::ImportFixture {};

}  // namespace

TEST_F(StoreImportTest, CustomersWithAStoreNumberAreUpsertedByTenpoCode) {
    // Only C7, C8, C9 and CA reach the shop table. The values '', NULL, '0', '12.5', '101 ' and
    // 'A1' add no row, so leading blanks are accepted while trailing blanks, zero, decimals and
    // letters are not.
    erpData(QStringLiteral(R"(
        INSERT INTO CUSTOMER (CUST_ID, CUST_ID2, CUST_NAME) VALUES ('C1', '', 'empty');
        INSERT INTO CUSTOMER (CUST_ID, CUST_ID2, CUST_NAME) VALUES ('C2', NULL, 'null');
        INSERT INTO CUSTOMER (CUST_ID, CUST_ID2, CUST_NAME) VALUES ('C3', '0', 'zero');
        INSERT INTO CUSTOMER (CUST_ID, CUST_ID2, CUST_NAME) VALUES ('C4', '12.5', 'decimal');
        INSERT INTO CUSTOMER (CUST_ID, CUST_ID2, CUST_NAME) VALUES ('C5', '101 ', 'trailing');
        INSERT INTO CUSTOMER (CUST_ID, CUST_ID2, CUST_NAME) VALUES ('C6', 'A1', 'letters');
        INSERT INTO CUSTOMER (CUST_ID, CUST_ID2, CUST_NAME) VALUES ('C7', '  102', ' 台北店  ');
        INSERT INTO CUSTOMER (CUST_ID, CUST_ID2, CUST_NAME) VALUES ('C8', '103', 'first');
        INSERT INTO CUSTOMER (CUST_ID, CUST_ID2, CUST_NAME) VALUES ('C9', '103', 'later');
        INSERT INTO CUSTOMER (CUST_ID, CUST_ID2, CUST_NAME) VALUES ('CA', '104', NULL);
    )"));
    // The extra NOTE column shows that columns the import does not set keep their value. The two
    // 104 rows show that only the first match is updated. Row 900 shows that a store missing from
    // the ERP stays.
    packingData(QStringLiteral(R"(
        ALTER TABLE shop ADD COLUMN NOTE VARCHAR(10);
        INSERT INTO shop (TENPO_CODE, HAISO_ROOT, TENPO_JUN, ROSEN_NUMBER, FORMAT_NUMBER,
                          TENPO_NAME, SEISAN_JUN, SEISAN_BLOCK, NOTE)
            VALUES (102, 1, 2, 3, 4, 'old', 5, 6, 'kept');
        INSERT INTO shop (TENPO_CODE, HAISO_ROOT, TENPO_JUN, ROSEN_NUMBER, FORMAT_NUMBER,
                          TENPO_NAME, SEISAN_JUN, SEISAN_BLOCK, NOTE)
            VALUES (104, 1, 2, 3, 4, 'first 104', 5, 6, 'a');
        INSERT INTO shop (TENPO_CODE, HAISO_ROOT, TENPO_JUN, ROSEN_NUMBER, FORMAT_NUMBER,
                          TENPO_NAME, SEISAN_JUN, SEISAN_BLOCK, NOTE)
            VALUES (104, 1, 2, 3, 4, 'second 104', 5, 6, 'b');
        INSERT INTO shop (TENPO_CODE, HAISO_ROOT, TENPO_JUN, ROSEN_NUMBER, FORMAT_NUMBER,
                          TENPO_NAME, SEISAN_JUN, SEISAN_BLOCK, NOTE)
            VALUES (900, 1, 2, 3, 4, 'gone from ERP', 5, 6, 'c');
    )"));
    // Traced: row 102 takes C7's name with its blanks kept, plus 99, 0, 0, 1, 0, 0. The first 104
    // row gets an empty name from CA's NULL. Store 103 is inserted once with the later name and a
    // NULL NOTE.
    const QString expected = QStringLiteral(
        "102|99|0|0|1| 台北店  |0|0|kept\n"
        "104|99|0|0|1||0|0|a\n"
        "104|1|2|3|4|second 104|5|6|b\n"
        "900|1|2|3|4|gone from ERP|5|6|c\n"
        "103|99|0|0|1|later|0|0|<null>");

    // The count is 4 for C7, C8, C9 and CA, so both 103 customers are counted. The second run
    // matching the first shows that a rerun adds no duplicate rows.
    EXPECT_EQ(import(1), 4);
    EXPECT_EQ(stored(QStringLiteral("select * from shop order by rowid")), expected);
    EXPECT_EQ(import(1), 4);
    EXPECT_EQ(stored(QStringLiteral("select * from shop order by rowid")), expected);
}

TEST_F(StoreImportTest, EmptyCustomerListWritesNothing) {
    erpData({});
    packingData();
    EXPECT_EQ(import(1), 0);
    EXPECT_EQ(stored(QStringLiteral("select count(*) from shop")), u"0");
}
