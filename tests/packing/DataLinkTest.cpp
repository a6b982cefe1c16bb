#include <gtest/gtest.h>

#include <QDir>
#include <QStringEncoder>

#include "db/packing/DataLink.h"
#include "db/packing/PackingConnection.h"
#include "support/ErrorCapture.h"
#include "support/PackingFixture.h"
#include "support/TempFolder.h"
#include "util/Error.h"

using namespace kelvara;
using test::errorOf;

namespace {}  // namespace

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

TEST(PackingConnection, DataSourceIsRelativeToTheDataLinkFolderNotTheWorkingDirectory) {
    test::TempFolder program;
    test::createPackingDatabase(program.file(QStringLiteral("pack.db")));
    test::writeDataLink(program.path(), QStringLiteral("pack.db"));
    test::TempFolder elsewhere;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(elsewhere.path());
    PackingConnection connection;
    connection.setConnectionString(QStringLiteral("FILE NAME=") +
                                   program.file(QStringLiteral("dblink.udl")));
    connection.open();
    QDir::setCurrent(previous);
    EXPECT_TRUE(connection.connected());
    EXPECT_EQ(connection.databasePath(), program.file(QStringLiteral("pack.db")));
}

TEST(PackingConnection, ReportsWhatCannotBeOpened) {
    test::TempFolder program;
    const QString udl = program.file(QStringLiteral("dblink.udl"));
    PackingConnection connection;
    connection.setConnectionString(QStringLiteral("FILE NAME=") + udl);
    EXPECT_EQ(errorOf([&] { connection.open(); }),
              QStringLiteral("Data link file \"%1\" not found. kelvara-demo-data lays out a demo "
                             "folder; man kelvara tells what the file holds")
                  .arg(udl));

    test::writeDataLink(program.path(), QStringLiteral("x.mdb"), test::DataLinkForm::Windows,
                        QStringLiteral("Microsoft.Jet.OLEDB.4.0"));
    EXPECT_TRUE(errorOf([&] { connection.open(); }).contains(u"\"Microsoft.Jet.OLEDB.4.0\""));

    // A missing database is an error; no empty database appears in its place.
    test::writeDataLink(program.path(), QStringLiteral("missing.db"), test::DataLinkForm::Plain);
    EXPECT_TRUE(errorOf([&] { connection.open(); }).startsWith(u"Could not find file"));
    EXPECT_FALSE(QFile::exists(program.file(QStringLiteral("missing.db"))));
    EXPECT_FALSE(connection.connected());
}

// Data link files copied from a Windows machine: backslashes, and drive letters through the
// program folder's kelvara.ini.
TEST(PackingConnection, AWindowsDataSourceIsReadThroughTheDriveMapping) {
    test::TempFolder program;
    test::TempFolder driveD;
    QDir(program.path()).mkdir(QStringLiteral("sub"));
    QDir(driveD.path()).mkdir(QStringLiteral("Orlimba"));
    test::createPackingDatabase(program.file(QStringLiteral("sub/pack.db")));
    test::createPackingDatabase(driveD.file(QStringLiteral("Orlimba/packing.db")));
    QFile ini(program.file(QStringLiteral("kelvara.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[Drives]\nD=%1\n").arg(driveD.path()).toUtf8());
    ini.close();

    PackingConnection connection;
    connection.setConnectionString(QStringLiteral("FILE NAME=") +
                                   program.file(QStringLiteral("dblink.udl")));
    struct Case {
        QString dataSource;
        QString opened;
    } cases[] = {
        {QStringLiteral("sub\\pack.db"), program.file(QStringLiteral("sub/pack.db"))},
        {QStringLiteral("D:\\Orlimba\\packing.db"),
         driveD.file(QStringLiteral("Orlimba/packing.db"))},
    };
    for (const Case& c : cases) {
        test::writeDataLink(program.path(), c.dataSource);
        connection.setConnectionString(connection.connectionString());  // closes
        connection.open();
        EXPECT_EQ(connection.databasePath(), c.opened) << c.dataSource.toStdString();
    }

    test::writeDataLink(program.path(), QStringLiteral("C:\\Orlimba\\packing.db"));
    connection.setConnectionString(connection.connectionString());
    EXPECT_EQ(errorOf([&] { connection.open(); }),
              QStringLiteral("Could not find file 'C:\\Orlimba\\packing.db': drive C: is not "
                             "mapped in [Drives] of \"%1\"")
                  .arg(program.file(QStringLiteral("kelvara.ini"))));
    EXPECT_FALSE(connection.connected());
}
