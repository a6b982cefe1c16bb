#include <gtest/gtest.h>

#include <QStringEncoder>

#include "db/packing/DataLink.h"

using namespace kelvara;

TEST(DataLink, ReadsWindowsAndPlainForms) {
    const QString body = QStringLiteral(
        "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
        "Provider=SQLite;Data Source=\"C:\\pack\\line.db\";Persist Security Info=False\r\n");
    const QByteArray utf16 =
        QByteArray("\xFF\xFE", 2) + QStringEncoder(QStringEncoder::Utf16LE).encode(body);
    for (const QByteArray& bytes :
         {utf16, body.toUtf8(), QByteArray("\xEF\xBB\xBF") + body.toUtf8()}) {
        const DataLink link = DataLink::parse(bytes);
        EXPECT_EQ(link.provider, u"SQLite");
        EXPECT_EQ(link.dataSource, u"C:\\pack\\line.db");
    }
    EXPECT_EQ(DataLink::parse("provider = SQLite ; data source = a.db").dataSource, u"a.db");
}
