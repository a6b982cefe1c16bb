#include <gtest/gtest.h>

#include "db/packing/PackingConnection.h"
#include "db/packing/PackingDataSet.h"
#include "support/DirectSqlite.h"
#include "support/TempFolder.h"

using namespace kelvara;
using test::readBack;
using test::writeDirectly;

// A database that keeps its text as UTF-16 holds the same text: read at open, and read back for a
// new row whose unset columns the database fills.
TEST(PackingDataSetEncoding, AUtf16DatabaseReadsItsTextAsStored) {
    test::TempFolder folder;
    const QString path = folder.file(QStringLiteral("utf16.db"));
    writeDirectly(path, QStringLiteral("PRAGMA encoding='UTF-16le';"
                                       "CREATE TABLE shop (TENPO_CODE INTEGER, TENPO_NAME "
                                       "VARCHAR(20), NOTE VARCHAR(10) DEFAULT '新店');"
                                       "INSERT INTO shop VALUES (7, '台北店', 'a');"));
    PackingConnection connection;
    connection.setConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + path);
    PackingDataSet dataSet(connection);
    dataSet.setCommandText(QStringLiteral("select * from shop"));
    dataSet.open();
    EXPECT_EQ(dataSet.valueAt(0, 1), QVariant(QStringLiteral("台北店")));
    EXPECT_EQ(dataSet.valueAt(0, 2), QVariant(QStringLiteral("a")));
    dataSet.append();
    dataSet.setInteger(u"TENPO_CODE", 8);
    dataSet.post();
    EXPECT_EQ(dataSet.valueAt(1, 2), QVariant(QStringLiteral("新店")));
    EXPECT_EQ(readBack(path, QStringLiteral("select * from shop where TENPO_CODE = 8")),
              u"8|<null>|新店");
}
