#include <gtest/gtest.h>

#include "ImportFixture.h"
#include "erp/ErpTestSupport.h"

using namespace kelvara;

namespace {

class OrderImportTest : public ::testing::Test, protected test::ImportFixture {
protected:
    void SetUp() override {
        erpData(QStringLiteral(R"(
            INSERT INTO CUSTOMER (CUST_ID, CUST_ID2) VALUES ('C1', '101');
            INSERT INTO CUSTOMER (CUST_ID, CUST_ID2) VALUES ('C2', '12.5');
            INSERT INTO CUSTOMER (CUST_ID, CUST_ID2) VALUES ('C3', '301');
            INSERT INTO CUSTOMER (CUST_ID, CUST_ID2) VALUES ('C3', '302');
            INSERT INTO ORDER_MASTER VALUES ('B1', 'C1', '2024-05-01', 'C02');
            INSERT INTO ORDER_MASTER VALUES ('B2', 'C2', '2024-05-01', 'C02');
            INSERT INTO ORDER_MASTER VALUES ('B3', 'C1', '2024-05-01', 'C03');
            INSERT INTO ORDER_MASTER VALUES ('B4', 'C1', '2024-05-02', 'C02');
            INSERT INTO ORDER_MASTER VALUES ('B5', 'CX', '2024-05-01', 'C02');
            INSERT INTO ORDER_MASTER VALUES ('B6', 'C3', '2024-05-01', 'C02');
            INSERT INTO ORDER_MASTER VALUES ('B7', 'C1', '2024-05-01', 'C02');
            INSERT INTO ORDER_SUB VALUES ('B1', 'P01', 35, 3, 12);
            INSERT INTO ORDER_SUB VALUES ('B1', 'P02', 35, 5, 0);
            INSERT INTO ORDER_SUB VALUES ('B1', 'P03', 35, 5, NULL);
            INSERT INTO ORDER_SUB VALUES ('B1', 'P04', 35, 2.5, 0);
            INSERT INTO ORDER_SUB VALUES ('B1', 'P05', 35, 1, 0);
            INSERT INTO ORDER_SUB VALUES ('B1', 'P05', 35.5, 2, 0);
            INSERT INTO ORDER_SUB VALUES ('B1', 'P06', 10, 1, 0);
            INSERT INTO ORDER_SUB VALUES ('B7', 'P06', 10, 2, 0);
            INSERT INTO ORDER_SUB VALUES ('B5', 'P07', 10, 1, 1);
            INSERT INTO ORDER_SUB VALUES ('B6', 'P07', 10, 1, 1);
            INSERT INTO ORDER_SUB VALUES ('B2', 'P07', 10, 1, 1);
            INSERT INTO ORDER_SUB VALUES ('B1', 'P07', 10, 1, 1);
            INSERT INTO ORDER_SUB VALUES ('B3', 'P08', 10, 1, 1);
            INSERT INTO ORDER_SUB VALUES ('B4', 'P08', 10, 1, 1);
        )"));
        packingData();
    }

    QString rows() const {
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
    clock = test::StepClock({QDateTime(QDate(2024, 6, 7), QTime(23, 59, 59)),
                             QDateTime(QDate(2024, 6, 8), QTime(0, 0, 1))});
    EXPECT_EQ(import(2, QStringLiteral("2024/05/01")), 11);
    EXPECT_EQ(rows(), kMay1);
    EXPECT_EQ(stored(QStringLiteral("select distinct typeof(order_qty) from [order]")), u"real");
    EXPECT_EQ(stored(QStringLiteral("select plu_no, store_no from [order] where plu_no='P07' "
                                    "order by rowid")),
              u"P07|101\nP07|0\nP07|301\nP07|0")
        << "appended in the order of barcode and customer id";
}

TEST_F(OrderImportTest, ASecondRunAppendsTheRowsAgain) {
    EXPECT_EQ(import(2), 11);
    EXPECT_EQ(import(2), 11);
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
    int total = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dateText.toStdString());
        if (c.error.isEmpty()) {
            EXPECT_EQ(import(2, c.dateText), c.rows);
        } else {
            EXPECT_TRUE(test::errorOf([&] { import(2, c.dateText); }).contains(c.error));
        }
        total += c.rows;
        EXPECT_EQ(stored(QStringLiteral("select count(*) from [order]")), QString::number(total));
    }
}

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
            INSERT INTO ORDER_MASTER
              VALUES ('B' || :i, 'C' || IIF(:i = %2, 'X', MOD(:i, 7)), '2024-05-01', 'C02');
            INSERT INTO ORDER_SUB VALUES ('B' || :i, LPAD(:i, 5, '0'), 10, 1, 1);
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
                       "INSERT INTO ORDER_MASTER VALUES ('B1', %1, '2024-05-01', 'C02');\n"
                       "INSERT INTO ORDER_SUB VALUES ('B1', 'P01', 10, 1, 1);\n")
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
