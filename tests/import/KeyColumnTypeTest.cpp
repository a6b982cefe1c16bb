#include <gtest/gtest.h>

#include "ImportFixture.h"

using namespace kelvara;

namespace {

// The packing database's key columns declared as type, or without a type when it is empty: the
// declared type of a column can be changed in place, the rows staying as they are stored.
QString keysDeclaredAs(const QString& type) {
    const QString column = type.isEmpty() ? QString() : u' ' + type;
    return QStringLiteral(
               "PRAGMA writable_schema=ON;"
               "UPDATE sqlite_schema SET sql=replace(sql, 'YOBIDASHI_CODE INTEGER', "
               "'YOBIDASHI_CODE%1') WHERE name='ITEM';"
               "UPDATE sqlite_schema SET sql=replace(sql, 'TENPO_CODE INTEGER', 'TENPO_CODE%1') "
               "WHERE name='shop';"
               "PRAGMA writable_schema=OFF;")
        .arg(column);
}

}  // namespace

// Each run locates the rows the run before stored, and those another program stored as integers,
// whatever the key column's declared type.
TEST(KeyColumnTypeTest, ASecondImportFindsEveryKeyItStored) {
    for (const char* type : {"VARCHAR(20)", "CHAR(10)", "TEXT", "", "INTEGER"}) {
        SCOPED_TRACE(type);
        test::ImportFixture fixture;
        fixture.erpData(QStringLiteral(R"(
            INSERT INTO PRODUCT (PROD_BARCODE, PROD_NAME) VALUES ('100001', 'Apple');
            INSERT INTO PRODUCT (PROD_BARCODE, PROD_NAME) VALUES ('100002', 'Pear');
            INSERT INTO PRODUCT (PROD_BARCODE, PROD_NAME) VALUES ('-00003', 'Plum');
            INSERT INTO CUSTOMER (CUST_ID, CUST_ID2, CUST_NAME) VALUES ('C1', '12', 'North');
            INSERT INTO CUSTOMER (CUST_ID, CUST_ID2, CUST_NAME) VALUES ('C2', '13', 'South');
        )"));
        fixture.packingData(keysDeclaredAs(QString::fromLatin1(type)) +
                            QStringLiteral("INSERT INTO ITEM (YOBIDASHI_CODE) VALUES (100002);"
                                           "INSERT INTO shop (TENPO_CODE) VALUES (13);"));
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            EXPECT_EQ(fixture.import(0), 3);
            EXPECT_EQ(fixture.import(1), 2);
            EXPECT_EQ(fixture.stored(QStringLiteral(
                          "select group_concat(YOBIDASHI_CODE) from (select YOBIDASHI_CODE "
                          "from ITEM order by rowid)")),
                      u"100002,-3,100001");
            EXPECT_EQ(fixture.stored(QStringLiteral(
                          "select group_concat(TENPO_CODE || ':' || TENPO_NAME) from (select * "
                          "from shop order by rowid)")),
                      u"13:South,12:North");
        }
    }
}
