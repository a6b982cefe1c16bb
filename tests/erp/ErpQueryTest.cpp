/*
 * Checks how ErpQuery reads a shared ERP database that the tests only read: row counts and order,
 * field lookup by name in any case, the text form of each SQL type, regional separators, text
 * parameters and the server's error texts. SetUpTestSuite builds one database of products,
 * customers and orders and points the folder's configuration at it. Each test gets its own
 * ErpConnection and query_, on which run() and value() open queries. Text comes back as the stored
 * code-page bytes, and NULL reads as empty text.
 */
#include <gtest/gtest.h>

#include <memory>

#include "ErpTestSupport.h"
#include "db/erp/ErpConnection.h"
#include "db/erp/ErpQuery.h"
#include "import/ErpQueries.h"
#include "support/ErpFixture.h"
#include "support/TempFolder.h"
#include "util/Error.h"

using namespace kelvara;

namespace {

// One ERP database for the whole suite; the queries only read it.
class ErpQueryTest : public ::testing::Test {
protected:
    // The fixture data is shaped for later tests. Barcode 1234567 exists, yet the item query gives
    // two rows, so that query leaves it out. Two customers share CUST_ID C1, which the lookup test
    // uses for "first row of two". B2 differs from B1 and B3 only in PROJ_ID and its order line,
    // and the order query's two rows leave it out.
    static void SetUpTestSuite() {
        folder_ = new test::TempFolder;
        const QString db =
            test::createErpDatabase(folder_->path(), QStringLiteral("erp"), QStringLiteral(R"(
            INSERT INTO PRODUCT (PROD_BARCODE, PROD_NAME, PROD_SNAME, PROD_SCALE)
                VALUES ('100002', NULL, '', NULL);
            INSERT INTO PRODUCT (PROD_BARCODE, PROD_NAME, PROD_SNAME, PROD_SCALE)
                VALUES ('100001', '蘋果', '蘋', '斤');
            INSERT INTO PRODUCT (PROD_BARCODE, PROD_NAME, PROD_SNAME, PROD_SCALE)
                VALUES ('1234567', '長條碼', NULL, NULL);
            INSERT INTO CUSTOMER (CUST_ID, CUST_ID2, CUST_NAME) VALUES ('C1', '101', '台北店');
            INSERT INTO CUSTOMER (CUST_ID, CUST_ID2, CUST_NAME) VALUES ('C1', '102', '重複');
            INSERT INTO ORDER_MASTER (MASTERBILLID, CUST_ID, FR_DATE, PROJ_ID)
                VALUES ('B1', 'C1', '2024-05-01', 'C02');
            INSERT INTO ORDER_MASTER (MASTERBILLID, CUST_ID, FR_DATE, PROJ_ID)
                VALUES ('B2', 'C1', '2024-05-01', 'C03');
            INSERT INTO ORDER_MASTER (MASTERBILLID, CUST_ID, FR_DATE, PROJ_ID)
                VALUES ('B3', 'C2', '2024-05-01', 'C02');
            INSERT INTO ORDER_SUB (MASTERBILLID, PROD_BARCODE, SALE_PRICE, QTY, ITEM_COUNT)
                VALUES ('B1', '100001', 35.00, 5, 12);
            INSERT INTO ORDER_SUB (MASTERBILLID, PROD_BARCODE, SALE_PRICE, QTY, ITEM_COUNT)
                VALUES ('B3', '100001', 35.50, 2.5, 0);
            INSERT INTO ORDER_SUB (MASTERBILLID, PROD_BARCODE, SALE_PRICE, QTY, ITEM_COUNT)
                VALUES ('B2', '100001', 99.00, 1, 1);
        )"));
        // Each test's connection reads this configuration at its first open.
        test::writeErpConfig(folder_->path(), db);
    }
    static void TearDownTestSuite() { delete folder_; }

    // A new connection per test, on the shared folder; nothing attaches until a query opens.
    ErpQueryTest()
        : connection_(folder_->path()),
          query_(connection_, QStringLiteral("ClientDataSet1"), RegionalSettings{}) {}

    // Closes the query first, so the new text runs from its first row.
    ErpQuery& run(const QString& sql) {
        query_.close();
        query_.setCommandText(sql);
        query_.open();
        return query_;
    }
    // The text of the one value a SELECT ... FROM RDB$DATABASE gives.
    QByteArray value(const QString& expression, const RegionalSettings& regional = {}) {
        // A query of its own on each call, so the given RegionalSettings take effect.
        ErpQuery query(connection_, QStringLiteral("ClientDataSet1"), regional);
        query.setCommandText(QStringLiteral("SELECT %1 AS V FROM RDB$DATABASE").arg(expression));
        query.open();
        return query.fieldText(u"V");
    }

    static test::TempFolder* folder_;
    ErpConnection connection_;
    ErpQuery query_;
};

test::TempFolder* ErpQueryTest::folder_ = nullptr;

}  // namespace

TEST_F(ErpQueryTest, ItemQueryKeepsCodePage950BytesIntact) {
    ErpQuery& q = run(kItemQuery);
    // Three products exist but only two rows come back.
    ASSERT_EQ(q.recordCount(), 2);
    EXPECT_EQ(q.fieldText(u"PROD_BARCODE"), "100001");
    // A lower-case name finds PROD_NAME.
    EXPECT_EQ(q.fieldText(u"prod_name"), QByteArray("\xc4\xab\xaa\x47"));  // 蘋果
    EXPECT_EQ(q.fieldText(u"PROD_SCALE"), QByteArray("\xa4\xe7"));         // 斤
    q.next();
    EXPECT_EQ(q.fieldText(u"PROD_BARCODE"), "100002");
    EXPECT_EQ(q.fieldText(u"PROD_NAME"), "") << "null";
    // An empty string and NULL read the same.
    EXPECT_EQ(q.fieldText(u"PROD_SNAME"), "");
    q.next();
    EXPECT_TRUE(q.eof());
}

TEST_F(ErpQueryTest, ValuesReadInTheirTextForms) {
    // NUMERIC drops trailing zeros whatever its storage width, and a midnight TIMESTAMP drops its
    // time part. CHAR keeps its padding while VARCHAR does not. The double sum 0.1 + 0.2 is not
    // exactly 0.3, so the expected "0.3" shows that doubles are printed shortened.
    const struct {
        const char* expression;
        QByteArray text;
    } cases[] = {
        {"CAST(35.00 AS NUMERIC(12,2))", "35"},
        {"CAST(35.50 AS NUMERIC(12,2))", "35.5"},
        {"CAST(-0.05 AS NUMERIC(12,2))", "-0.05"},
        {"CAST(0 AS NUMERIC(12,2))", "0"},
        {"CAST(-100.00 AS NUMERIC(12,2))", "-100"},
        {"CAST(10.10 AS NUMERIC(12,2))", "10.1"},
        {"CAST(0.0001 AS NUMERIC(18,4))", "0.0001"},
        {"CAST(-922337203685477.5808 AS NUMERIC(18,4))", "-922337203685477.5808"},
        {"CAST(35.5 AS NUMERIC(4,1))", "35.5"},  // held as SMALLINT
        {"CAST(1200 AS NUMERIC(9,2))", "1200"},  // held as INTEGER
        {"CAST(-7 AS INTEGER)", "-7"},
        {"CAST(7 AS SMALLINT)", "7"},
        {"CAST(9223372036854775807 AS BIGINT)", "9223372036854775807"},
        {"CAST(0.1 AS DOUBLE PRECISION) + CAST(0.2 AS DOUBLE PRECISION)", "0.3"},
        {"CAST(1.5 AS FLOAT)", "1.5"},
        {"DATE '2024-05-01'", "2024/05/01"},
        {"TIME '13:04:05'", "13:04:05"},
        {"TIMESTAMP '2024-05-01 13:04:05'", "2024/05/01 13:04:05"},
        {"TIMESTAMP '2024-05-01 00:00:00'", "2024/05/01"},
        {"TRUE", "True"},
        {"FALSE", "False"},
        {"CAST('ab' AS CHAR(5))", "ab   "},
        {"CAST('ab' AS VARCHAR(5))", "ab"},
        {"CAST('蘋果' AS BLOB SUB_TYPE TEXT)", "\xc4\xab\xaa\x47"},
        {"CAST(NULL AS INTEGER)", ""},
        {"CAST(NULL AS BLOB SUB_TYPE TEXT)", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value(QString::fromUtf8(c.expression)), c.text) << c.expression;
    }
}

TEST_F(ErpQueryTest, NumbersAndDatesFollowTheRegionalSettings) {
    RegionalSettings regional;
    regional.decimalSeparator = u',';
    // The date separator replaces '/'; no other part of the date changes.
    regional.dateSeparator = u'-';
    EXPECT_EQ(value(QStringLiteral("CAST(35.50 AS NUMERIC(12,2))"), regional), "35,5");
    EXPECT_EQ(value(QStringLiteral("CAST(35 AS NUMERIC(12,2))"), regional), "35");
    regional.decimalSeparator = u'\uff0e';  // a double-byte one in the code page
    // The literal is split so that "25" does not extend the \x44 hex escape.
    EXPECT_EQ(value(QStringLiteral("CAST(-0.25 AS NUMERIC(12,2))"), regional),
              "-0\xa1\x44"
              "25");
    regional.decimalSeparator = u',';
    // Doubles also take the decimal comma.
    EXPECT_EQ(value(QStringLiteral("CAST(0.25 AS DOUBLE PRECISION)"), regional), "0,25");
    EXPECT_EQ(value(QStringLiteral("DATE '2024-05-01'"), regional), "2024-05-01");
}

TEST_F(ErpQueryTest, EmptyResultReadsEmptyButMissingColumnsStillFail) {
    ErpQuery& q = run(QStringLiteral("SELECT * FROM PRODUCT WHERE 1=0"));
    EXPECT_TRUE(q.eof());
    EXPECT_EQ(q.recordCount(), 0);
    // With no row, a known column reads as empty.
    EXPECT_EQ(q.fieldText(u"PROD_NAME"), "");
    // An unknown name still fails, and the message starts with the query's name.
    EXPECT_EQ(test::errorOf([&] { q.fieldText(u"QTY2"); }),
              QStringLiteral("ClientDataSet1: Field 'QTY2' not found"));
}

TEST_F(ErpQueryTest, ColumnsByNameRegardlessOfCaseFirstWins) {
    // X and "x" differ only in case, so a lookup by name finds the first of them, at index 0.
    ErpQuery& q = run(QStringLiteral("SELECT 'a' AS X, 'b' AS \"x\", 'c' AS Y FROM RDB$DATABASE"));
    EXPECT_EQ(q.fieldCount(), 3);
    EXPECT_EQ(q.fieldIndex(u"x"), 0);
    EXPECT_EQ(q.fieldText(u"x"), "a");
    EXPECT_EQ(q.fieldText(u"y"), "c");
    // A name that matches no column gives -1, not an error.
    EXPECT_EQ(q.fieldIndex(u"Z"), -1);
}

TEST_F(ErpQueryTest, WorkOrderQueryWithTheDateBoundAsText) {
    // The date is bound as text for the server to convert, and both the slash and dash forms
    // match.
    for (const char* date : {"2024/05/01", "2024-05-01"}) {
        SCOPED_TRACE(date);
        query_.close();
        query_.setCommandText(kOrderQuery);
        // Index 0 is the first '?'.
        query_.setParam(0, date);
        query_.open();
        // B1 and B3 fall on this date.
        ASSERT_EQ(query_.recordCount(), 2);
        EXPECT_EQ(query_.fieldText(u"SALE_PRICE"), "35");
        EXPECT_EQ(query_.fieldText(u"cust_id"), "C1");
        EXPECT_EQ(query_.fieldText(u"qty1"), "5");
        EXPECT_EQ(query_.fieldText(u"qty2"), "12");
        query_.next();
        EXPECT_EQ(query_.fieldText(u"CUST_ID"), "C2");
        EXPECT_EQ(query_.fieldText(u"SALE_PRICE"), "35.5");
        EXPECT_EQ(query_.fieldText(u"QTY1"), "2.5");
        EXPECT_EQ(query_.fieldText(u"QTY2"), "0");
    }
    // Without close(), open() still reruns with the new parameter.
    query_.setParam(0, "2024/05/02");
    query_.open();
    EXPECT_TRUE(query_.eof());
}

TEST_F(ErpQueryTest, DateTextTheServerCannotReadEndsWithItsConversionError) {
    query_.setCommandText(kOrderQuery);
    // Text the server cannot read as a date fails at open, and the server's message quotes that
    // text.
    query_.setParam(0, "2024/ 5/ x");
    const QString message = test::errorOf([&] { query_.open(); });
    EXPECT_TRUE(message.contains(QStringLiteral("conversion error from string \"2024/ 5/ x\"")))
        << message.toStdString();
    // A failed open leaves the query inactive.
    EXPECT_FALSE(query_.active());
}

TEST_F(ErpQueryTest, LookupOfTwoLinesWithATextParameter) {
    ErpQuery lookup(connection_, QStringLiteral("SQL_Cust"), RegionalSettings{});
    lookup.clearLines();
    lookup.addLine(QStringLiteral("SELECT CUST_ID2 FROM CUSTOMER"));
    lookup.addLine(QStringLiteral("WHERE CUST_ID = ?"));
    // Lines are joined with '\n', with no newline at the end.
    EXPECT_EQ(lookup.commandText(),
              QStringLiteral("SELECT CUST_ID2 FROM CUSTOMER\nWHERE CUST_ID = ?"));
    lookup.setParam(0, "C1");
    lookup.open();
    EXPECT_EQ(lookup.fieldText(u"CUST_ID2"), "101") << "first row of two";

    // A byte string that matches no id, and an empty one: each opens to an empty result rather
    // than failing.
    for (const QByteArray& id : {QByteArray("\xc4\xab"), QByteArray()}) {
        lookup.close();
        lookup.setParam(0, id);  // any bytes go as given, none too
        lookup.open();
        EXPECT_TRUE(lookup.eof());
        EXPECT_EQ(lookup.fieldText(u"CUST_ID2"), "");
    }
}

TEST_F(ErpQueryTest, FailuresGiveTheServersText) {
    EXPECT_TRUE(test::errorOf([&] {
                    // Separate status entries of the server's error stay on separate lines.
                    run(QStringLiteral("SELECT NOPE FROM PRODUCT"));
                }).contains(QStringLiteral("Column unknown\nNOPE")));
    // Parameters are numbered from 1 in this message, although setParam counts from 0.
    EXPECT_EQ(
        test::errorOf([&] { run(QStringLiteral("SELECT * FROM CUSTOMER WHERE CUST_ID = ?")); }),
        QStringLiteral("No value for parameter 1"));
    // Queries run in a read-only transaction, so the server refuses a DELETE.
    EXPECT_TRUE(test::errorOf([&] {
                    run(QStringLiteral("DELETE FROM PRODUCT"));
                }).contains(QStringLiteral("read-only transaction")));
    // The connection survives a failed query.
    EXPECT_EQ(run(QStringLiteral("SELECT COUNT(*) AS N FROM PRODUCT")).fieldText(u"N"), "3");
}
