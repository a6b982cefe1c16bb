// The lookups of many rows asked in one block give each row what its own lookup gives.

#include <gtest/gtest.h>

#include <QByteArrayList>

#include "db/erp/ErpConnection.h"
#include "db/erp/FirebirdStatement.h"
#include "db/erp/LookupBlock.h"
#include "support/ErpFixture.h"
#include "support/ErrorCapture.h"
#include "support/TempFolder.h"
#include "text/CodePage.h"

using namespace kelvara;

namespace {

const QByteArray kStoreLookup = "select CUST_ID2 from CUSTOMER \nwhere CUST_ID = ?";

class LookupBlockTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new test::TempFolder;
        const QString db =
            test::createErpDatabase(folder_->path(), QStringLiteral("erp"), QStringLiteral(R"(
            INSERT INTO CUSTOMER (CUST_ID, CUST_ID2) VALUES ('K1', '101');
            INSERT INTO CUSTOMER (CUST_ID, CUST_ID2) VALUES ('K2', NULL);
            INSERT INTO CUSTOMER (CUST_ID, CUST_ID2) VALUES ('K3', '301');
            INSERT INTO CUSTOMER (CUST_ID, CUST_ID2) VALUES ('K3', '302');
            INSERT INTO CUSTOMER (CUST_ID, CUST_ID2) VALUES ('', '0');
            INSERT INTO CUSTOMER (CUST_ID, CUST_ID2) VALUES ('K4  ', '4');
            INSERT INTO CUSTOMER (CUST_ID, CUST_ID2) VALUES ('蘋果', '950');
            INSERT INTO CUSTOMER (CUST_ID, CUST_ID2) VALUES ('K123456789', '10');
        )"));
        test::writeErpConfig(folder_->path(), db);
    }
    static void TearDownTestSuite() { delete folder_; }

    LookupBlockTest() : connection_(folder_->path()) { connection_.open(); }

    std::unique_ptr<FirebirdStatement> prepared(const QByteArray& text) {
        return std::make_unique<FirebirdStatement>(connection_.client(), connection_.transaction(),
                                                   text);
    }

    // Rows of one column holding keys, as a query gives them.
    ErpRows keyRows(const QByteArrayList& keys) {
        QByteArrayList selects;
        for (const QByteArray& key : keys) {
            selects.append("SELECT CAST('" + key + "' AS VARCHAR(20)) FROM RDB$DATABASE");
        }
        const auto statement = prepared(selects.join(" UNION ALL "));
        statement->execute({});
        ErpRows rows;
        rows.fill(*statement, int(keys.size()) + 1, RegionalSettings{});
        return rows;
    }

    // Each key's answer as the block reports it: its count of rows (-1 for more than one),
    // then the values of its one row.
    static QByteArrayList answer(const ErpRows& rows, int row, int count, int columns) {
        QByteArrayList values{QByteArray::number(count)};
        if (count != 1) return values;
        for (int column = 0; column < columns; ++column) {
            values.append(rows.value(row, column).toByteArray());
        }
        return values;
    }

    QList<QByteArrayList> askedOneByOne(FirebirdStatement& lookup, const ErpRows& keys) {
        QList<QByteArrayList> answers;
        for (int row = 0; row < keys.rows(); ++row) {
            lookup.execute({keys.value(row, 0).toByteArray()});
            ErpRows result;
            const bool more = result.fill(lookup, 64, RegionalSettings{});
            const int count = more || result.rows() > 1 ? -1 : result.rows();
            answers.append(answer(result, 0, count, int(lookup.columnTypes().size())));
        }
        return answers;
    }

    static QList<QByteArrayList> askedInOneBlock(LookupBlock& block, const ErpRows& keys, int first,
                                                 int end, int columns) {
        ErpRows results;
        QList<QByteArrayList> answers;
        int next = 0;
        for (const int count : block.run(keys, 0, first, end, results)) {
            answers.append(answer(results, next, count, columns));
            next += std::max(count, 0);
        }
        return answers;
    }

    static test::TempFolder* folder_;
    ErpConnection connection_;
};

test::TempFolder* LookupBlockTest::folder_ = nullptr;

}  // namespace

// Found once, twice, with a null value, not at all; an empty key; a key matching a stored one
// with trailing blanks; code page 950 bytes; the longest key the column holds; a key repeated.
TEST_F(LookupBlockTest, EachKeyGetsWhatItsOwnLookupGives) {
    const struct {
        const char* what;
        QByteArray text;
    } lookups[] = {
        {"the store lookup", kStoreLookup},
        {"numbers, literals and comments holding question marks",
         "select CAST(CUST_ID2 AS INTEGER) AS N, CAST(CUST_ID2 AS NUMERIC(9,2)) / 4 AS P,\n"
         "'a?b' AS \"Q?\" /* ? */ from CUSTOMER where CUST_ID = ? -- ?"},
    };
    const ErpRows keys =
        keyRows({"K1", "K2", "K3", "", "K4", "KX", toAnsi(u"蘋果"), "K123456789", "K1", "k1"});
    for (const auto& lookup : lookups) {
        SCOPED_TRACE(lookup.what);
        const auto statement = prepared(lookup.text);
        const auto block =
            LookupBlock::prepare(connection_, lookup.text, *statement, RegionalSettings{});
        ASSERT_TRUE(block);
        const int columns = int(statement->columnTypes().size());
        const QList<QByteArrayList> expected = askedOneByOne(*statement, keys);
        EXPECT_EQ(askedInOneBlock(*block, keys, 0, keys.rows(), columns), expected);
        // Any part of the rows, a block after another on the same statement.
        EXPECT_EQ(askedInOneBlock(*block, keys, 3, 7, columns), expected.mid(3, 4));
        EXPECT_EQ(askedInOneBlock(*block, keys, 5, 5, columns), QList<QByteArrayList>{});
    }
    EXPECT_EQ(askedOneByOne(*prepared(kStoreLookup), keys).first(), (QByteArrayList{"1", "101"}));
}

// Keys enough for a full request and part of another, with the store lookup and with one of
// values so long that fewer keys fit in a request: the results follow each other in the rows'
// order.
TEST_F(LookupBlockTest, MoreKeysThanOneRequestTakes) {
    const QByteArray lookups[] = {
        kStoreLookup,
        "select CAST(CUST_ID2 AS VARCHAR(2000)) AS W from CUSTOMER where CUST_ID = ?",
    };
    QByteArrayList keys;
    for (int i = 0; i < LookupBlock::kMaxKeys + 5; ++i) {
        keys.append("K" + QByteArray::number(i % 5));
    }
    const ErpRows rows = keyRows(keys);
    for (const QByteArray& text : lookups) {
        SCOPED_TRACE(text.toStdString());
        const auto statement = prepared(text);
        const auto block = LookupBlock::prepare(connection_, text, *statement, {});
        ASSERT_TRUE(block);
        EXPECT_EQ(askedInOneBlock(*block, rows, 0, rows.rows(), 1),
                  askedOneByOne(*statement, rows));
    }
}

// A key the lookup cannot take fails the run with the server's text, in its first request or a
// later one; what was given before stays as it was.
TEST_F(LookupBlockTest, AKeyTheLookupRefusesFailsTheRun) {
    const auto statement = prepared(kStoreLookup);
    const auto block = LookupBlock::prepare(connection_, kStoreLookup, *statement, {});
    ASSERT_TRUE(block);
    const QByteArray tooLong = "K1234567890";
    const QString ownError = test::errorOf([&] { askedOneByOne(*statement, keyRows({tooLong})); });
    EXPECT_TRUE(ownError.contains(u"truncation")) << ownError.toStdString();
    for (const int before : {1, LookupBlock::kMaxKeys + 2}) {
        SCOPED_TRACE(before);
        QByteArrayList keys(before, "K1");
        keys.append(tooLong);
        const ErpRows rows = keyRows(keys);
        ErpRows results;
        block->run(rows, 0, 0, 1, results);
        EXPECT_EQ(results.rows(), 1);
        EXPECT_EQ(test::errorOf([&] { block->run(rows, 0, 0, rows.rows(), results); }), ownError);
        EXPECT_EQ(results.rows(), 1);
    }
}

// Lookups a block cannot ask as they are asked on their own.
TEST_F(LookupBlockTest, NoBlockForWhatItCannotDeclareOrTheServerRefuses) {
    const QByteArray texts[] = {
        "select CUST_ID2 from CUSTOMER where CUST_ID = ? or CUST_ID2 = ?",
        "select CAST(CUST_ID2 AS BLOB SUB_TYPE TEXT) AS B from CUSTOMER where CUST_ID = ?",
        "select CAST(CUST_ID2 AS VARCHAR(10) CHARACTER SET UTF8) AS U from CUSTOMER "
        "where CUST_ID = ?",
        "select CUST_ID2 from CUSTOMER where CUST_ID = CAST(? AS VARCHAR(10) CHARACTER SET UTF8)",
        "select CAST(CUST_ID2 AS VARCHAR(8000)) AS W from CUSTOMER where CUST_ID = ?",
    };
    for (const QByteArray& text : texts) {
        SCOPED_TRACE(text.toStdString());
        const auto statement = prepared(text);
        EXPECT_FALSE(LookupBlock::prepare(connection_, text, *statement, {}));
    }
}
