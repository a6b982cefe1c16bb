/*
 * Checks DataLink::parse on data link text in UTF-16LE with a byte order mark, and in UTF-8 with
 * or without one. Provider and data source come from the connection string line. Quoted values
 * follow connection-string rules, and malformed quoting is refused with the index where the bad
 * part starts. DataLink::readFile reports the same error prefixed by the file's path.
 */
#include <gtest/gtest.h>

#include <QStringEncoder>

#include "db/packing/DataLink.h"
#include "support/ErrorCapture.h"
#include "support/PackingFixture.h"
#include "support/TempFolder.h"

using namespace kelvara;
using test::errorOf;

TEST(DataLink, ReadsWindowsAndPlainForms) {
    const QString body = QStringLiteral(
        "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
        "Provider=SQLite;Data Source=\"C:\\pack\\line.db\";Persist Security Info=False\r\n");
    const QByteArray utf16 =
        QByteArray("\xFF\xFE", 2) + QStringEncoder(QStringEncoder::Utf16LE).encode(body);
    // The "[oledb]" header and the ";" comment line are passed over in all three encodings.
    for (const QByteArray& bytes :
         {utf16, body.toUtf8(), QByteArray("\xEF\xBB\xBF") + body.toUtf8()}) {
        const DataLink link = DataLink::parse(bytes);
        EXPECT_EQ(link.provider, u"SQLite");
        EXPECT_EQ(link.dataSource, u"C:\\pack\\line.db");
    }
    // Keys match regardless of case, and blanks around "=" and ";" are trimmed.
    EXPECT_EQ(DataLink::parse("provider = SQLite ; data source = a.db").dataSource, u"a.db");
}

// Values are read as a connection string reads them: quotes of either kind keep ";", "=" and
// blanks, a doubled quote is one; a quote left open or text after the closing one is refused.
TEST(DataLink, QuotedValuesAreReadAsAConnectionStringReadsThem) {
    // Unquoted values keep "=" and a quote inside them. An empty value gives "". A part without
    // "=" is skipped.
    const struct {
        const char* line;
        const char* dataSource;
    } cases[] = {
        {"Provider=SQLite;Data Source=\"a;b.db\";Persist Security Info=False", "a;b.db"},
        {"Provider=SQLite;Data Source='a;b.db'", "a;b.db"},
        {"Data Source = \"say \"\"hi\"\".db\" ;Provider=SQLite", "say \"hi\".db"},
        {"Data Source='it''s.db'", "it's.db"},
        {"Data Source=\"it's.db\"", "it's.db"},
        {"Data Source=\" padded.db \"", " padded.db "},
        {"Data Source=a=b.db", "a=b.db"},
        {"Data Source=ab\"c.db", "ab\"c.db"},
        {"Data Source=;Provider=SQLite", ""},
        {"junk;Data Source=x.db", "x.db"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DataLink::parse(c.line).dataSource, QString::fromUtf8(c.dataSource)) << c.line;
    }
    for (const char* malformed :
         {"Provider=SQLite;Data Source=\"a;b.db", "Provider=SQLite;Data Source=\"a\"b.db"}) {
        // Index 16 is where "Data Source" starts, right after the 16 characters of
        // "Provider=SQLite;", in both strings.
        EXPECT_EQ(errorOf([&] { DataLink::parse(malformed); }),
                  u"The initialization string is malformed from index 16")
            << malformed;
    }
    test::TempFolder program;
    const QString udl = program.file(QStringLiteral("dblink.udl"));
    // The data source written here begins with a quote that never closes, so the file fails the
    // same way as the open-quote string above.
    test::writeDataLink(program.path(), QStringLiteral("\"open.db"));
    EXPECT_EQ(errorOf([&] { DataLink::readFile(udl); }),
              QStringLiteral("Data link file \"%1\": The initialization string is malformed from "
                             "index 16")
                  .arg(udl));
}
