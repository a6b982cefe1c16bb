// Repeated opens of one query, as a lookup run once per row opens it: every open runs the text
// anew on the current data, whatever came before it.

#include <gtest/gtest.h>

#include <QFile>

#include "ErpTestSupport.h"
#include "db/erp/ErpConnection.h"
#include "db/erp/ErpQuery.h"
#include "db/erp/FirebirdStatement.h"
#include "support/ErpFixture.h"
#include "support/TempFolder.h"

using namespace kelvara;

namespace {

constexpr int kCustomers = 300;

// Customers K0 .. K299 with store numbers 1000 + i; a fresh database for each test, since some
// of them write to it.
class ErpQueryRepeatTest : public ::testing::Test {
protected:
    ErpQueryRepeatTest()
        : database_(test::createErpDatabase(folder_.path(), QStringLiteral("erp"),
                                            QStringLiteral(R"(
            SET TERM ^ ;
            EXECUTE BLOCK AS
            DECLARE i INTEGER = 0;
            BEGIN
              WHILE (i < %1) DO BEGIN
                INSERT INTO CUSTOMER (CUST_ID, CUST_ID2) VALUES ('K' || :i, 1000 + :i);
                i = i + 1;
              END
            END^
            SET TERM ; ^
        )")
                                                .arg(kCustomers))),
          connection_(folder_.path()),
          lookup_(connection_, QStringLiteral("SQL_Cust"), RegionalSettings{}) {
        test::writeErpConfig(folder_.path(), database_);  // read at the first open
    }

    // A store-number lookup on a query of its own.
    QByteArray storeNumber(const QByteArray& customer) {
        lookup_.close();
        lookup_.clearLines();
        lookup_.addLine(QStringLiteral("select CUST_ID2 from CUSTOMER "));
        lookup_.addLine(QStringLiteral("where CUST_ID = ?"));
        lookup_.setParam(0, customer);
        lookup_.open();
        return lookup_.fieldText(u"CUST_ID2");
    }

    // Runs sql in a transaction of its own on a second attachment and commits it.
    void commitElsewhere(const QString& sql) {
        FirebirdClient client(test::erpClientLibrary());
        FirebirdClient::Login login;
        login.user = QByteArrayLiteral("SYSDBA");
        client.attach(QFile::encodeName(database_), login);
        FirebirdTransaction transaction(client, FirebirdTransaction::Kind::ReadWrite);
        {
            FirebirdStatement statement(client, transaction, sql.toLatin1());
            statement.execute({});
        }
        transaction.commit();
        client.detach();
    }

    test::TempFolder folder_;
    QString database_;
    ErpConnection connection_;
    ErpQuery lookup_;
};

}  // namespace

TEST_F(ErpQueryRepeatTest, LookupRunThousandsOfTimesGivesTheRowsOfEachParameter) {
    // Another query of the connection runs in between, as the import's result set is open.
    ErpQuery other(connection_, QStringLiteral("ClientDataSet1"), RegionalSettings{});
    other.setCommandText(QStringLiteral("SELECT COUNT(*) AS N FROM CUSTOMER"));
    for (int i = 0; i < 5000; ++i) {
        // Every seventh customer does not exist.
        const int customer = (i * 37) % (kCustomers + kCustomers / 6);
        const QByteArray expected =
            customer < kCustomers ? QByteArray::number(1000 + customer) : QByteArray();
        ASSERT_EQ(storeNumber("K" + QByteArray::number(customer)), expected) << "run " << i;
        ASSERT_EQ(lookup_.recordCount(), customer < kCustomers ? 1 : 0) << "run " << i;
        if (i % 1000 == 0) {
            other.open();
            EXPECT_EQ(other.fieldText(u"N"), QByteArray::number(kCustomers));
        }
    }
}

TEST_F(ErpQueryRepeatTest, ChangedTextRunsTheNewText) {
    EXPECT_EQ(storeNumber("K7"), "1007");
    lookup_.close();
    lookup_.setCommandText(
        QStringLiteral("SELECT CUST_ID AS WHO, CUST_ID2 FROM CUSTOMER "
                       "WHERE CUST_ID2 = ? ORDER BY CUST_ID"));
    lookup_.setParam(0, "1009");
    lookup_.open();
    ASSERT_EQ(lookup_.fieldCount(), 2);
    EXPECT_EQ(lookup_.fieldName(0), QStringLiteral("WHO"));
    EXPECT_EQ(lookup_.fieldText(u"WHO"), "K9");

    lookup_.setCommandText(QStringLiteral("SELECT COUNT(*) AS N FROM CUSTOMER"));
    lookup_.open();
    EXPECT_EQ(lookup_.fieldCount(), 1);
    EXPECT_EQ(lookup_.fieldText(u"N"), QByteArray::number(kCustomers));
    EXPECT_EQ(lookup_.fieldIndex(u"CUST_ID2"), -1);

    // Back to the first text, which needs its parameter again.
    EXPECT_EQ(storeNumber("K8"), "1008");
    EXPECT_EQ(lookup_.fieldCount(), 1);
}

TEST_F(ErpQueryRepeatTest, ClosedAndReopenedConnectionRunsTheSameText) {
    ErpQuery other(connection_, QStringLiteral("ClientDataSet1"), RegionalSettings{});
    other.setCommandText(QStringLiteral("SELECT MAX(CUST_ID2) AS TOP FROM CUSTOMER"));
    other.open();
    EXPECT_EQ(storeNumber("K1"), "1001");

    connection_.close();
    EXPECT_FALSE(connection_.connected());
    EXPECT_EQ(lookup_.fieldText(u"CUST_ID2"), "1001") << "the result stays in memory";
    EXPECT_EQ(storeNumber("K2"), "1002");
    EXPECT_TRUE(connection_.connected());
    other.open();
    EXPECT_EQ(other.fieldText(u"TOP"), "1299");

    connection_.close();
    connection_.close();
    connection_.open();
    EXPECT_EQ(storeNumber("K3"), "1003");
}

TEST_F(ErpQueryRepeatTest, FailedOpenDoesNotSpoilTheNext) {
    ErpQuery query(connection_, QStringLiteral("ClientDataSet1"), RegionalSettings{});
    // Fails at the row of the parameter's customer, after the cursor is open.
    query.setCommandText(
        QStringLiteral("SELECT CUST_ID, 1 / (CAST(CUST_ID2 AS INTEGER) - CAST(? AS INTEGER)) AS Q "
                       "FROM CUSTOMER"));
    query.setParam(0, "1150");
    // The rows before it are read; the walk ends at the row the server cannot give.
    int rowsRead = 0;
    EXPECT_TRUE(test::errorOf([&] {
                    for (query.open(); !query.eof(); query.next()) ++rowsRead;
                }).contains(QStringLiteral("divide by zero")));
    EXPECT_GT(rowsRead, 0);
    EXPECT_LT(rowsRead, kCustomers);
    EXPECT_TRUE(query.eof());
    query.setParam(0, "x");
    EXPECT_TRUE(test::errorOf([&] {
                    query.open();
                }).contains(QStringLiteral("conversion error from string \"x\"")));
    query.setParam(0, "0");
    query.open();
    EXPECT_EQ(query.recordCount(), kCustomers);

    lookup_.setCommandText(QStringLiteral("SELECT CUST_ID2 FROM CUSTOMER WHERE CUST_ID = ?"));
    lookup_.clearParams();
    EXPECT_EQ(test::errorOf([&] { lookup_.open(); }), QStringLiteral("No value for parameter 1"));
    EXPECT_EQ(storeNumber("K4"), "1004");
    lookup_.setCommandText(QStringLiteral("SELECT NOPE FROM CUSTOMER"));
    EXPECT_TRUE(test::errorOf([&] { lookup_.open(); }).contains(QStringLiteral("NOPE")));
    EXPECT_EQ(storeNumber("K5"), "1005");
}

TEST_F(ErpQueryRepeatTest, OpenSeesWhatAnotherAttachmentCommittedSinceTheLastOpen) {
    EXPECT_EQ(storeNumber("NEW"), "");
    commitElsewhere(QStringLiteral("INSERT INTO CUSTOMER (CUST_ID, CUST_ID2) VALUES ('NEW', '7')"));
    EXPECT_EQ(storeNumber("NEW"), "7");
    commitElsewhere(QStringLiteral("UPDATE CUSTOMER SET CUST_ID2 = '8' WHERE CUST_ID = 'NEW'"));
    EXPECT_EQ(storeNumber("NEW"), "8");
    commitElsewhere(QStringLiteral("DELETE FROM CUSTOMER WHERE CUST_ID = 'NEW'"));
    EXPECT_EQ(storeNumber("NEW"), "");
    EXPECT_EQ(lookup_.recordCount(), 0);
}

// A result longer than what is read ahead: every row in order, while other queries run on the
// same connection; left anywhere, counted midway, opened again.
TEST_F(ErpQueryRepeatTest, ALongResultIsWalkedInOrderAndMayBeLeftAnywhere) {
    constexpr int kRows = kCustomers * kCustomers;
    ErpQuery query(connection_, QStringLiteral("ClientDataSet1"), RegionalSettings{});
    query.setCommandText(QStringLiteral("SELECT (CAST(a.CUST_ID2 AS INTEGER) - 1000) * %1 + "
                                        "CAST(b.CUST_ID2 AS INTEGER) - 1000 AS N "
                                        "FROM CUSTOMER a CROSS JOIN CUSTOMER b ORDER BY 1")
                             .arg(kCustomers));
    int expected = 0;
    int outOfOrder = 0;
    for (query.open(); !query.eof(); query.next()) {
        if (query.fieldText(u"N").toInt() != expected++) ++outOfOrder;
        if (expected % 10000 == 0) {
            EXPECT_EQ(storeNumber("K7"), "1007");
        }
    }
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(expected, kRows);
    EXPECT_EQ(query.fieldText(u"N"), "");

    query.open();
    for (int i = 0; i < 1000; ++i) query.next();
    EXPECT_EQ(query.fieldText(u"N"), "1000");
    EXPECT_EQ(query.recordCount(), kRows);
    query.next();
    EXPECT_EQ(query.fieldText(u"N"), "1001") << "counting leaves the walk where it was";
    query.open();
    EXPECT_EQ(query.fieldText(u"N"), "0");
    query.next();
    query.close();
    EXPECT_EQ(storeNumber("K8"), "1008");
}

TEST_F(ErpQueryRepeatTest, AWalkWhoseConnectionEndsMidwayFailsInsteadOfEndingEarly) {
    ErpQuery query(connection_, QStringLiteral("ClientDataSet1"), RegionalSettings{});
    query.setCommandText(QStringLiteral("SELECT a.CUST_ID FROM CUSTOMER a CROSS JOIN CUSTOMER b"));
    query.open();
    query.next();
    // As when a lost attachment is replaced by the next query's connect.
    connection_.close();
    int walked = 1;
    const QString error = test::errorOf([&] {
        for (; !query.eof(); query.next()) ++walked;
    });
    EXPECT_EQ(error, QStringLiteral("The ERP connection was lost before every row was read"));
    EXPECT_LT(walked, kCustomers * kCustomers);

    query.open();  // a new run reads the whole result again
    int rows = 0;
    for (; !query.eof(); query.next()) ++rows;
    EXPECT_EQ(rows, kCustomers * kCustomers);
}
