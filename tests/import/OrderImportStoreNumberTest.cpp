#include <gtest/gtest.h>

#include "ImportFixture.h"
#include "erp/ErpTestSupport.h"

using namespace kelvara;

namespace {

// Order lines of products 00000 to n-1, product i sold to customer C<i mod 7>, whose store
// number is 100 + i mod 7; but product bad, if any, to the customer CX, whose store number the
// server cannot convert, so that its row fails.
QString manyCustomers(int n, int bad = -1) {
    return QStringLiteral(R"(
        DROP TABLE CUSTOMER;
        CREATE TABLE CUSTOMER_ROWS (CUST_ID VARCHAR(10), CUST_ID2 VARCHAR(10));
        CREATE VIEW CUSTOMER (CUST_ID, CUST_ID2) AS
            SELECT CUST_ID, CAST(CUST_ID2 AS INTEGER) FROM CUSTOMER_ROWS;
        SET TERM ^ ;
        EXECUTE BLOCK AS
        DECLARE i INTEGER = 0;
        BEGIN
          INSERT INTO CUSTOMER_ROWS VALUES ('CX', 'x');
          WHILE (i < 7) DO BEGIN
            INSERT INTO CUSTOMER_ROWS VALUES ('C' || :i, 100 + :i);
            i = i + 1;
          END
          i = 0;
          WHILE (i < %1) DO BEGIN
            INSERT INTO ORDER_MASTER (MASTERBILLID, CUST_ID, FR_DATE, PROJ_ID)
              VALUES ('B' || :i, 'C' || IIF(:i = %2, 'X', MOD(:i, 7)), '2024-05-01', 'C02');
            INSERT INTO ORDER_SUB (MASTERBILLID, PROD_BARCODE, SALE_PRICE, QTY, ITEM_COUNT)
                VALUES ('B' || :i, LPAD(:i, 5, '0'), 10, 1, 1);
            i = i + 1;
          END
        END^
        SET TERM ; ^
    )")
        .arg(n)
        .arg(bad);
}

}  // namespace

// Across the batches in which the order lines arrive.
TEST(OrderImportStoreNumberTest, EveryRowGetsTheStoreNumberOfItsOwnCustomer) {
    test::ImportFixture f;
    f.erpData(manyCustomers(1300));
    f.packingData();
    EXPECT_EQ(f.import(2), 1300);
    EXPECT_EQ(f.stored(QStringLiteral("select count(*), sum(store_no = 100 + cast(plu_no as "
                                      "integer) % 7) from [order]")),
              u"1300|1300");
}

// The row fails as the ERP sends it, before it is begun: nothing is left unposted.
TEST(OrderImportStoreNumberTest, AStoreNumberTheServerCannotReadEndsTheImportAtItsRow) {
    // The first row fails; then the fourth; then the 701st, far into the lines fetched later.
    const struct {
        int rows;
        int badRow;
    } cases[] = {{5, 0}, {5, 3}, {1000, 700}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.badRow);
        test::ImportFixture f;
        f.erpData(manyCustomers(c.rows, c.badRow));
        f.packingData();
        EXPECT_TRUE(test::errorOf([&] {
                        f.import(2);
                    }).contains(QStringLiteral("conversion error from string \"x\"")));
        EXPECT_EQ(f.table().state(), DataSetState::Browse);
        EXPECT_EQ(f.stored(QStringLiteral("select count(*), max(plu_no), sum(store_no = 100 + "
                                          "cast(plu_no as integer) % 7) from [order]")),
                  c.badRow == 0 ? QStringLiteral("0|<null>|<null>")
                                : QStringLiteral("%1|%2|%1")
                                      .arg(c.badRow)
                                      .arg(c.badRow - 1, 5, 10, QLatin1Char('0')));
    }
}

// An ERP without the customers' store numbers fails with the server's text before any row.
TEST(OrderImportStoreNumberTest, AnErpWithoutStoreNumbersEndsTheImportBeforeTheFirstLine) {
    const struct {
        QString sql;
        QString error;
    } cases[] = {
        {"DROP VIEW CUSTOMER;", "Table unknown\nCUSTOMER"},
        {"DROP VIEW CUSTOMER; CREATE VIEW CUSTOMER (CUST_ID) AS SELECT CUST_ID FROM CUSTOMER_ROWS;",
         "Column unknown\nCUST_ID2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql.toStdString());
        test::ImportFixture f;
        f.erpData(manyCustomers(100) + c.sql);
        f.packingData();
        EXPECT_TRUE(test::errorOf([&] { f.import(2); }).contains(c.error));
        EXPECT_EQ(f.table().state(), DataSetState::Browse);
        EXPECT_EQ(f.stored(QStringLiteral("select count(*) from [order]")), u"0");
    }
}

// The store number is the first CUST_ID2 the customer's rows give, read as an integer, 0 when
// there is none; a customer id that is null asks for the customer whose id is empty text.
TEST(OrderImportStoreNumberTest, TheFirstRowOfTheCustomerGivesTheStoreNumber) {
    const struct {
        const char* what;
        QString customers;  // the values of CUSTOMER rows of customer K, in the order inserted
        QString customerId = QStringLiteral("'K'");
        int storeNumber;
    } cases[] = {
        {"no row", "", "'K'", 0},
        {"one row", "('K', '17')", "'K'", 17},
        {"the first of several", "('K', '17'), ('K', '18'), ('K', '19')", "'K'", 17},
        {"a null first", "('K', NULL), ('K', '18')", "'K'", 0},
        {"not a number first", "('K', 'A1'), ('K', '18')", "'K'", 0},
        {"blank", "('K', '')", "'K'", 0},
        {"with blanks around", "('K', ' 17 ')", "'K'", 0},
        {"another customer's", "('L', '17')", "'K'", 0},
        {"a null customer id", "('', '23'), ('K', '17')", "NULL", 23},
    };
    for (const bool keyed : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (keyed ? ", keyed" : ""));
            QString sql;
            for (const QString& values :
                 c.customers.split(QStringLiteral("), ("), Qt::SkipEmptyParts)) {
                QString row = values;
                row.remove(u'(').remove(u')');
                sql += QStringLiteral("INSERT INTO CUSTOMER (CUST_ID, CUST_ID2) VALUES (%1);\n")
                           .arg(row);
            }
            if (keyed) sql += QStringLiteral("CREATE INDEX CUSTOMER_ID ON CUSTOMER (CUST_ID);\n");
            sql += QStringLiteral(
                       "INSERT INTO ORDER_MASTER (MASTERBILLID, CUST_ID, FR_DATE, PROJ_ID) "
                       "VALUES ('B1', %1, '2024-05-01', 'C02');\n"
                       "INSERT INTO ORDER_SUB (MASTERBILLID, PROD_BARCODE, SALE_PRICE, QTY, "
                       "ITEM_COUNT) "
                       "VALUES ('B1', 'P01', 10, 1, 1);\n")
                       .arg(c.customerId);
            test::ImportFixture f;
            f.erpData(sql);
            f.packingData();
            EXPECT_EQ(f.import(2), 1);
            EXPECT_EQ(f.stored(QStringLiteral("select store_no from [order]")),
                      QString::number(c.storeNumber));
        }
    }
}
