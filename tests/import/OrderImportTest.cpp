/*
 * Tests the order import (tab 2) against one ERP of customers, bills and order lines, checking the
 * rows appended to [order]. For a date, only bills of that FR_DATE with PROJ_ID C02 count. Lines
 * are grouped into one row per product, price and customer, and the store number is the customer's
 * first CUST_ID2 read as an integer. Other tests cover repeated runs appending again and date
 * texts passed to the server as given.
 */
#include <gtest/gtest.h>

#include "ImportFixture.h"
#include "erp/ErpTestSupport.h"

using namespace kelvara;

namespace {

class OrderImportTest : public ::testing::Test, protected test::ImportFixture {
protected:
    void SetUp() override {
        // The customers cover each store number case: C1 gives 101, C2 gives 12.5, which reads as
        // 0, C3 has two rows so the first gives 301, and CX has no row so it gives 0. B3 differs
        // only in PROJ_ID and B4 only in date, so on 1 May only B1, B2, B5, B6 and B7 count.
        erpData(QStringLiteral(R"(
            INSERT INTO CUSTOMER (CUST_ID, CUST_ID2) VALUES ('C1', '101');
            INSERT INTO CUSTOMER (CUST_ID, CUST_ID2) VALUES ('C2', '12.5');
            INSERT INTO CUSTOMER (CUST_ID, CUST_ID2) VALUES ('C3', '301');
            INSERT INTO CUSTOMER (CUST_ID, CUST_ID2) VALUES ('C3', '302');
            INSERT INTO ORDER_MASTER (MASTERBILLID, CUST_ID, FR_DATE, PROJ_ID)
                VALUES ('B1', 'C1', '2024-05-01', 'C02');
            INSERT INTO ORDER_MASTER (MASTERBILLID, CUST_ID, FR_DATE, PROJ_ID)
                VALUES ('B2', 'C2', '2024-05-01', 'C02');
            INSERT INTO ORDER_MASTER (MASTERBILLID, CUST_ID, FR_DATE, PROJ_ID)
                VALUES ('B3', 'C1', '2024-05-01', 'C03');
            INSERT INTO ORDER_MASTER (MASTERBILLID, CUST_ID, FR_DATE, PROJ_ID)
                VALUES ('B4', 'C1', '2024-05-02', 'C02');
            INSERT INTO ORDER_MASTER (MASTERBILLID, CUST_ID, FR_DATE, PROJ_ID)
                VALUES ('B5', 'CX', '2024-05-01', 'C02');
            INSERT INTO ORDER_MASTER (MASTERBILLID, CUST_ID, FR_DATE, PROJ_ID)
                VALUES ('B6', 'C3', '2024-05-01', 'C02');
            INSERT INTO ORDER_MASTER (MASTERBILLID, CUST_ID, FR_DATE, PROJ_ID)
                VALUES ('B7', 'C1', '2024-05-01', 'C02');
            INSERT INTO ORDER_SUB (MASTERBILLID, PROD_BARCODE, SALE_PRICE, QTY, ITEM_COUNT)
                VALUES ('B1', 'P01', 35, 3, 12);
            INSERT INTO ORDER_SUB (MASTERBILLID, PROD_BARCODE, SALE_PRICE, QTY, ITEM_COUNT)
                VALUES ('B1', 'P02', 35, 5, 0);
            INSERT INTO ORDER_SUB (MASTERBILLID, PROD_BARCODE, SALE_PRICE, QTY, ITEM_COUNT)
                VALUES ('B1', 'P03', 35, 5, NULL);
            INSERT INTO ORDER_SUB (MASTERBILLID, PROD_BARCODE, SALE_PRICE, QTY, ITEM_COUNT)
                VALUES ('B1', 'P04', 35, 2.5, 0);
            INSERT INTO ORDER_SUB (MASTERBILLID, PROD_BARCODE, SALE_PRICE, QTY, ITEM_COUNT)
                VALUES ('B1', 'P05', 35, 1, 0);
            INSERT INTO ORDER_SUB (MASTERBILLID, PROD_BARCODE, SALE_PRICE, QTY, ITEM_COUNT)
                VALUES ('B1', 'P05', 35.5, 2, 0);
            INSERT INTO ORDER_SUB (MASTERBILLID, PROD_BARCODE, SALE_PRICE, QTY, ITEM_COUNT)
                VALUES ('B1', 'P06', 10, 1, 0);
            INSERT INTO ORDER_SUB (MASTERBILLID, PROD_BARCODE, SALE_PRICE, QTY, ITEM_COUNT)
                VALUES ('B7', 'P06', 10, 2, 0);
            INSERT INTO ORDER_SUB (MASTERBILLID, PROD_BARCODE, SALE_PRICE, QTY, ITEM_COUNT)
                VALUES ('B5', 'P07', 10, 1, 1);
            INSERT INTO ORDER_SUB (MASTERBILLID, PROD_BARCODE, SALE_PRICE, QTY, ITEM_COUNT)
                VALUES ('B6', 'P07', 10, 1, 1);
            INSERT INTO ORDER_SUB (MASTERBILLID, PROD_BARCODE, SALE_PRICE, QTY, ITEM_COUNT)
                VALUES ('B2', 'P07', 10, 1, 1);
            INSERT INTO ORDER_SUB (MASTERBILLID, PROD_BARCODE, SALE_PRICE, QTY, ITEM_COUNT)
                VALUES ('B1', 'P07', 10, 1, 1);
            INSERT INTO ORDER_SUB (MASTERBILLID, PROD_BARCODE, SALE_PRICE, QTY, ITEM_COUNT)
                VALUES ('B3', 'P08', 10, 1, 1);
            INSERT INTO ORDER_SUB (MASTERBILLID, PROD_BARCODE, SALE_PRICE, QTY, ITEM_COUNT)
                VALUES ('B4', 'P08', 10, 1, 1);
        )"));
        packingData();
    }

    QString rows() const {
        // Product and price alone leave the four P07 rows tied; rowid breaks the tie in append
        // order.
        return stored(QStringLiteral("select * from [order] order by plu_no, unit_price, rowid"));
    }
};

// The rows of 1 May 2024, by product, price and rowid; route "07" for the first row filled.
const QString kMay1 = QStringLiteral(
    "2|P01|1|1|07|101|1|1|1|12|35|0|0|0\n"  // QTY2 12 whatever QTY1
    "2|P02|1|1|08|101|1|1|1|5|35|0|0|0\n"   // QTY2 0: QTY1
    "2|P03|1|1|08|101|1|1|1|5|35|0|0|0\n"   // QTY2 null: QTY1
    "2|P04|1|1|08|101|1|1|1|0|35|0|0|0\n"   // QTY1 2.5: 0
    "2|P05|1|1|08|101|1|1|1|2|0|0|0|0\n"    // price 35.5
    "2|P05|1|1|08|101|1|1|1|1|35|0|0|0\n"   // price 35
    "2|P06|1|1|08|101|1|1|1|3|10|0|0|0\n"   // two bills of one customer summed
    "2|P07|1|1|08|101|1|1|1|1|10|0|0|0\n"   // C1
    "2|P07|1|1|08|0|1|1|1|1|10|0|0|0\n"     // C2: CUST_ID2 12.5
    "2|P07|1|1|08|301|1|1|1|1|10|0|0|0\n"   // C3: the first of its two rows
    "2|P07|1|1|08|0|1|1|1|1|10|0|0|0");     // CX: not a customer

}  // namespace

TEST_F(OrderImportTest, AppendsOneRowPerProductPriceAndCustomerOfTheDate) {
    // The clock gives 23:59:59 on 7 June and then 00:00:01 on 8 June, which spans midnight; the
    // expected rows show 07 in the first row and 08 in the rest.
    clock = test::StepClock({QDateTime(QDate(2024, 6, 7), QTime(23, 59, 59)),
                             QDateTime(QDate(2024, 6, 8), QTime(0, 0, 1))});
    // 11 rows: B1 gives eight distinct product and price lines, with B7's P06 summed into B1's
    // because both belong to C1, and B2, B5 and B6 each add a P07 row for another customer.
    EXPECT_EQ(import(2, QStringLiteral("2024/05/01")), 11);
    EXPECT_EQ(rows(), kMay1);
    // Every row stores order_qty as real, even where the quantity is whole.
    EXPECT_EQ(stored(QStringLiteral("select distinct typeof(order_qty) from [order]")), u"real");
    // Rowid order shows P07 appended by customer id C1, C2, C3, CX, with store numbers 101, 0, 301
    // and 0.
    EXPECT_EQ(stored(QStringLiteral("select plu_no, store_no from [order] where plu_no='P07' "
                                    "order by rowid")),
              u"P07|101\nP07|0\nP07|301\nP07|0")
        << "appended in the order of barcode and customer id";
}

TEST_F(OrderImportTest, ASecondRunAppendsTheRowsAgain) {
    EXPECT_EQ(import(2), 11);
    EXPECT_EQ(import(2), 11);
    // 22 rows but 10 distinct: within one run, the C2 and CX rows for P07 both read P07, price 10,
    // store 0, quantity 1, and the second run repeats the same ten.
    EXPECT_EQ(stored(QStringLiteral("select count(*), count(distinct plu_no || unit_price || "
                                    "store_no || order_qty) from [order]")),
              u"22|10");
}

TEST_F(OrderImportTest, TheDateTextGoesToTheServerUnchanged) {
    const struct {
        QString dateText;
        int rows;
        QString error;
    } cases[] = {
        {"2024/05/01", 11, {}},
        {"2024-05-01", 11, {}},  // a hyphen as regional date separator
        {"2024.05.01", 11, {}},
        {"2024/ 5/ 1", 11, {}},  // unfilled positions of the box read as blanks
        {"2024/05/03", 0, {}},
        {"2024/  /  ", 0, "conversion error from string \"2024/  /  \""},
        {"2024/05/01' or ''='", 0, "conversion error from string \"2024/05/01' or ''='\""},
    };
    // Each import appends, so the expected count is a running total across the cases, and every
    // failing case adds 0.
    int total = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dateText.toStdString());
        if (c.error.isEmpty()) {
            EXPECT_EQ(import(2, c.dateText), c.rows);
        } else {
            // The error quotes the whole date text, blanks and quotes included, showing that it
            // reached the server unchanged.
            EXPECT_TRUE(test::errorOf([&] { import(2, c.dateText); }).contains(c.error));
        }
        total += c.rows;
        // Checked after each case, so a failed import is shown to have appended no row.
        EXPECT_EQ(stored(QStringLiteral("select count(*) from [order]")), QString::number(total));
    }
}
