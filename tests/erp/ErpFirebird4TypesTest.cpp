/*
 * Checks that values of Firebird 4's added types read through ErpQuery as the text a Firebird 3
 * type would give, or fail by field name where they cannot. SetUpTestSuite makes one database for
 * the suite, and its CUSTOMER table gains DECFLOAT, INT128, NUMERIC(38,2), zoned time and BOOLEAN
 * columns. The same database holds a BIG_SUB table whose grouped sums reach and pass 64 bits. Each
 * test gets its own connection to the database: run() reruns the fixture's query_, and value()
 * opens a one-row query with its own RegionalSettings. A value past 64 bits fails for its own
 * field only, and the row's other fields still read.
 */
#include <gtest/gtest.h>

#include "db/erp/ErpConnection.h"
#include "db/erp/ErpQuery.h"
#include "support/ErpFixture.h"
#include "support/ErrorCapture.h"
#include "support/TempFolder.h"

using namespace kelvara;

namespace {

// An ERP whose order lines are BIGINT and NUMERIC(18,2), so that a Firebird 4 engine sums them as
// INT128, and whose CUSTOMER holds columns of every type Firebird 4 added.
class ErpFirebird4TypesTest : public ::testing::Test {
protected:
    // Builds the database once for all tests of the suite, which only read it.
    static void SetUpTestSuite() {
        // A static pointer, so the folder and its database live from the first test until
        // TearDownTestSuite.
        folder_ = new test::TempFolder;
        // The sums are chosen to hit the 64-bit limits. For B1, 35.00 + 0.50 = 35.5 and 12 + 3 =
        // 15. For B2, both sums land one past the largest 64-bit integer. For B3, both land
        // exactly on the least 64-bit value.
        const QString db =
            test::createErpDatabase(folder_->path(), QStringLiteral("erp"), QStringLiteral(R"(
            CREATE TABLE BIG_SUB (MASTERBILLID VARCHAR(20), QTY NUMERIC(18,2), ITEM_COUNT BIGINT);
            ALTER TABLE CUSTOMER ADD CREDIT DECFLOAT(16), ADD BALANCE DECFLOAT(34),
                ADD POINTS INT128, ADD CREDIT_LIMIT NUMERIC(38,2), ADD OPENS TIME WITH TIME ZONE,
                ADD CHANGED TIMESTAMP WITH TIME ZONE, ADD ACTIVE BOOLEAN;
            INSERT INTO CUSTOMER VALUES ('C1', '101', '台北店', NULL, NULL, 1.50,
                -12345678901234567890.123456789, 170141183460469231731687303715884105727,
                -123.45, TIME '10:00:00 Asia/Taipei', TIMESTAMP '2024-05-01 13:04:05 Asia/Taipei',
                TRUE);
            INSERT INTO CUSTOMER VALUES ('C2', '102', '重複', NULL, NULL, NULL, NULL, NULL, NULL,
                NULL, NULL, NULL);
            INSERT INTO BIG_SUB VALUES ('B1', 35.00, 12);
            INSERT INTO BIG_SUB VALUES ('B1', 0.50, 3);
            INSERT INTO BIG_SUB VALUES ('B2', 92233720368547758.07, 9223372036854775807);
            INSERT INTO BIG_SUB VALUES ('B2', 0.01, 1);
            INSERT INTO BIG_SUB VALUES ('B3', -92233720368547758.08, -9223372036854775807);
            INSERT INTO BIG_SUB VALUES ('B3', 0.00, -1);
        )"));
        // Points the folder's configuration at this database; each test's connection reads it at
        // its first open.
        test::writeErpConfig(folder_->path(), db);
    }
    static void TearDownTestSuite() { delete folder_; }

    // Each test gets its own connection and query_ on the shared folder, and nothing attaches
    // until a query opens.
    ErpFirebird4TypesTest()
        : connection_(folder_->path()),
          query_(connection_, QStringLiteral("ClientDataSet1"), RegionalSettings{}) {}

    // Closes the query before the text changes, so the new text runs from its first row. The query
    // is returned so checks can follow directly.
    ErpQuery& run(const QString& sql) {
        query_.close();
        query_.setCommandText(sql);
        query_.open();
        return query_;
    }
    // A separate query on each call, so the given RegionalSettings apply. RDB$DATABASE has one
    // row, so V is the single value.
    QByteArray value(const QString& expression, const RegionalSettings& regional = {}) {
        ErpQuery query(connection_, QStringLiteral("ClientDataSet1"), regional);
        query.setCommandText(QStringLiteral("SELECT %1 AS V FROM RDB$DATABASE").arg(expression));
        query.open();
        return query.fieldText(u"V");
    }

    static test::TempFolder* folder_;
    ErpConnection connection_;
    ErpQuery query_;
};

test::TempFolder* ErpFirebird4TypesTest::folder_ = nullptr;

}  // namespace

// The text forms are those of the NUMERIC(18,x) and BIGINT a Firebird 3 server gives.
TEST_F(ErpFirebird4TypesTest, Int128ValuesReadAsTheSameNumbersOfAFirebird3Type) {
    // A NUMERIC(38,x) value drops trailing zeros and a bare point, so 35.00 gives "35" and 35.50
    // gives "35.5". NULL gives empty text, and single-row SUMs of BIGINT and NUMERIC(18,2) read
    // the same way.
    const struct {
        const char* expression;
        QByteArray text;
    } cases[] = {
        {"CAST(35.00 AS NUMERIC(38,2))", "35"},
        {"CAST(35.50 AS NUMERIC(38,2))", "35.5"},
        {"CAST(-0.05 AS NUMERIC(38,2))", "-0.05"},
        {"CAST(0 AS NUMERIC(38,2))", "0"},
        {"CAST(-100.00 AS NUMERIC(38,2))", "-100"},
        {"CAST(0.0001 AS NUMERIC(38,4))", "0.0001"},
        {"CAST(-922337203685477.5808 AS NUMERIC(38,4))", "-922337203685477.5808"},
        {"CAST(9223372036854775807 AS INT128)", "9223372036854775807"},
        {"CAST(-9223372036854775808 AS INT128)", "-9223372036854775808"},
        {"CAST(-7 AS INT128)", "-7"},
        {"CAST(NULL AS INT128)", ""},
        {"SUM(CAST(3550 AS BIGINT))", "3550"},
        {"SUM(CAST(35.50 AS NUMERIC(18,2)))", "35.5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value(QString::fromUtf8(c.expression)), c.text) << c.expression;
    }
    // Only the decimal separator changes; the digits and the minus sign stay as they are.
    RegionalSettings regional;
    regional.decimalSeparator = u',';
    EXPECT_EQ(value(QStringLiteral("CAST(-35.50 AS NUMERIC(38,2))"), regional), "-35,5");
    regional.decimalSeparator = u'\uff0e';  // a double-byte one in the code page
    // The literal is split so that "25" is not read as more hex digits of the \x44 escape, which
    // would swallow them.
    EXPECT_EQ(value(QStringLiteral("CAST(-0.25 AS NUMERIC(38,2))"), regional),
              "-0\xa1\x44"
              "25");
}

TEST_F(ErpFirebird4TypesTest, WorkOrderSumsReadAsOnFirebird3AndFailBeyond64BitsWhereRead) {
    ErpQuery& q = run(QStringLiteral(
        "SELECT MASTERBILLID, SUM(QTY) AS QTY1, SUM(ITEM_COUNT) AS QTY2 FROM BIG_SUB "
        "GROUP BY MASTERBILLID ORDER BY MASTERBILLID"));
    // One group per bill: B1, B2 and B3, in that order.
    ASSERT_EQ(q.recordCount(), 3);
    EXPECT_EQ(q.fieldText(u"QTY1"), "35.5");
    EXPECT_EQ(q.fieldText(u"QTY2"), "15");
    q.next();
    // Past 64 bits by one: never a cut value, and the rest of the row still reads.
    EXPECT_EQ(q.fieldText(u"MASTERBILLID"), "B2");
    // 92233720368547758.07 + 0.01 = 92233720368547758.08, which at scale 2 is the integer
    // 9223372036854775808, one past the largest 64-bit value 9223372036854775807.
    EXPECT_EQ(test::errorOf([&] { q.fieldText(u"QTY1"); }),
              QStringLiteral(
                  "ClientDataSet1: Field 'QTY1' holds 92233720368547758.08, which does not fit "
                  "in 64 bits"));
    // The column is looked up in lower case, but the message gives the column's own name.
    // fieldBytes fails just as fieldText does.
    EXPECT_EQ(test::errorOf([&] { q.fieldBytes(u"qty2"); }),
              QStringLiteral("ClientDataSet1: Field 'QTY2' holds 9223372036854775808, which does "
                             "not fit in 64 bits"));
    // For B3, -92233720368547758.08 at scale 2 is -9223372036854775808, and -9223372036854775807 +
    // -1 comes to the same value.
    q.next();
    EXPECT_EQ(q.fieldText(u"QTY1"), "-92233720368547758.08") << "the most negative one fits";
    EXPECT_EQ(q.fieldText(u"QTY2"), "-9223372036854775808");
    q.next();
    EXPECT_TRUE(q.eof());
}

TEST_F(ErpFirebird4TypesTest, CustomerColumnsOfFirebird4TypesNeverStopTheWalk) {
    ErpQuery& q = run(QStringLiteral("SELECT * FROM CUSTOMER "));
    ASSERT_EQ(q.recordCount(), 2);
    EXPECT_EQ(q.fieldText(u"CUST_ID2"), "101");
    EXPECT_EQ(q.fieldText(u"CUST_NAME"), QByteArray("\xa5\x78\xa5\x5f\xa9\xb1"));  // 台北店
    // DECFLOAT keeps the stored trailing zero, unlike the NUMERIC values above, which drop it.
    EXPECT_EQ(q.fieldText(u"CREDIT"), "1.50");
    EXPECT_EQ(q.fieldText(u"BALANCE"), "-12345678901234567890.123456789");
    EXPECT_EQ(q.fieldText(u"CREDIT_LIMIT"), "-123.45");
    EXPECT_EQ(q.fieldText(u"ACTIVE"), "True");
    // An INT128 value past 64 bits fails for that field, and the message quotes the value. Fields
    // read before it on the same row are unaffected.
    EXPECT_TRUE(test::errorOf([&] {
                    q.fieldText(u"POINTS");
                }).contains(QStringLiteral("170141183460469231731687303715884105727")));
    // Row C2 has every added column NULL, and each reads as empty text, including the INT128
    // column that failed on the row before.
    q.next();
    EXPECT_EQ(q.fieldText(u"CUST_ID2"), "102");
    for (const char16_t* name : {u"CREDIT", u"BALANCE", u"POINTS", u"OPENS", u"CHANGED"}) {
        EXPECT_EQ(q.fieldText(QStringView(name)), "") << "null";
    }
    q.next();
    EXPECT_TRUE(q.eof());
}

// A time with its zone reads as the server's own conversion to one without, in the attachment's
// time zone: what the column holds as a Firebird 3 TIME or TIMESTAMP.
TEST_F(ErpFirebird4TypesTest, TimesWithATimeZoneReadInTheAttachmentsZone) {
    ErpQuery& q = run(QStringLiteral(
        "SELECT OPENS, CAST(OPENS AS TIME) AS OPENS_HERE, CHANGED, "
        "CAST(CHANGED AS TIMESTAMP) AS CHANGED_HERE FROM CUSTOMER WHERE CUST_ID2 = '101'"));
    // The non-empty check stops two empty texts from passing as equal.
    EXPECT_FALSE(q.fieldText(u"OPENS").isEmpty());
    // The comparison is against the server's own CAST, so it holds whatever the attachment's time
    // zone is.
    EXPECT_EQ(q.fieldText(u"OPENS"), q.fieldText(u"OPENS_HERE"));
    EXPECT_EQ(q.fieldText(u"CHANGED"), q.fieldText(u"CHANGED_HERE"));
}

TEST_F(ErpFirebird4TypesTest, DecfloatsReadInTheirExactDecimalText) {
    // Exponent form and the special values Infinity and NaN come through as the server's decimal
    // text, not as a binary double.
    const struct {
        const char* expression;
        QByteArray text;
    } cases[] = {
        {"CAST(1.5 AS DECFLOAT(16))", "1.5"},
        {"CAST(-0.05 AS DECFLOAT(34))", "-0.05"},
        {"CAST('1E+400' AS DECFLOAT(34))", "1E+400"},  // beyond DOUBLE PRECISION
        {"CAST('-Infinity' AS DECFLOAT(34))", "-Infinity"},
        {"CAST('NaN' AS DECFLOAT(16))", "NaN"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value(QString::fromUtf8(c.expression)), c.text) << c.expression;
    }
    // The decimal comma applies to DECFLOAT as well.
    RegionalSettings regional;
    regional.decimalSeparator = u',';
    EXPECT_EQ(value(QStringLiteral("CAST(-12.25 AS DECFLOAT(16))"), regional), "-12,25");
}
