/*
 * Checks how an ErpConnection turns the program folder's dbxconnections.ini and dbxdrivers.ini
 * into a Firebird attachment, with each case driven through an ErpQuery whose open() makes the
 * connection connect. Each test writes the two files into a TempFolder, either by hand with
 * writeFile and connections() or through writeErpConfig, and then reads the error text that
 * openError returns. A configuration fault, a client library that will not load, a missing
 * database file, a closed port and a wrong login each give their own message, and most cases also
 * check that the message holds no password. Later tests show three more behaviours: the connection
 * stays open across queries, it rereads its files only after close(), and text bytes come back as
 * stored.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <optional>

#include "ErpTestSupport.h"
#include "db/erp/ErpConnection.h"
#include "db/erp/ErpQuery.h"
#include "import/ErpQueries.h"
#include "support/ErpFixture.h"
#include "support/TempFolder.h"
#include "util/Error.h"

using namespace kelvara;
using kelvara::test::TempFolder;

namespace {

// A value unlikely to turn up by chance in server or configuration text, so finding it in a
// message shows the configured password leaked.
const QString kPassword = QStringLiteral("Pw-8d1e;x");

// Creates or overwrites path with bytes. An ASSERT_TRUE in a void helper only returns from the
// helper, so if the open fails the calling test goes on with no file and fails at its own checks.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Runs a one-row query through a fresh connection to the program folder and returns the error.
QString openError(const QString& programFolder) {
    // A new connection on each call, so every case reads the files afresh, and nothing attaches
    // before the query opens.
    ErpConnection connection(programFolder);
    ErpQuery query(connection, QStringLiteral("ClientDataSet1"), RegionalSettings{});
    // RDB$DATABASE always holds exactly one row, so this open needs nothing but a working
    // attachment.
    query.setCommandText(QStringLiteral("SELECT 1 FROM RDB$DATABASE"));
    // errorOf yields the thrown error's text; the case-insensitivity test shows it yields "<no
    // error>" when nothing throws.
    return test::errorOf([&] { query.open(); });
}

// A TCP port on loopback where nothing listens.
int closedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // sin_port is still 0 from the zero-initialisation, so bind asks the kernel for any free port,
    // and getsockname then writes the chosen port back into address.
    bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // The socket never called listen(), so once it is closed a connect to that port is refused,
    // which drives the server-down path.
    close(fd);
    return ntohs(address.sin_port);
}

// The smallest drivers file that works: an Interbase section naming only the client library. Cases
// that get past configuration need that library to load.
const QByteArray kDrivers = "[Interbase]\nVendorLib=libfbclient.so.2\n";

// Builds a Tundrel section with the driver, user and password already set, and lines adds the
// other keys so each case changes only what it tests. For example,
// connections("Database=/x.fdb\n") gives four key lines ending with that Database line.
QByteArray connections(const QByteArray& lines) {
    return "[Tundrel]\nDriverName=Interbase\nUser_Name=SYSDBA\nPassword=" + kPassword.toUtf8() +
           "\n" + lines;
}

}  // namespace

TEST(ErpConnection, ConfigurationErrorsNameTheProblemAndNeverThePassword) {
    // One configuration fault per case. std::nullopt for a file means the file is not written at
    // all, so the connection meets a missing file rather than an empty one.
    struct Case {
        const char* what;
        std::optional<QByteArray> connectionsIni;
        std::optional<QByteArray> driversIni;
        QString message;  // %1: the program folder
    };
    // Each case breaks one thing and keeps the rest valid: "no DriverName" still sets a Database,
    // so only the driver name can be reported. "empty Database" shows that a value of a single
    // space counts as missing.
    const QList<Case> cases = {
        {"no connections file", std::nullopt, kDrivers,
         QStringLiteral("Driver/Connection Registry File '%1/dbxconnections.ini' not found")},
        {"no drivers file", connections("Database=/x.fdb\n"), std::nullopt,
         QStringLiteral("Driver/Connection Registry File '%1/dbxdrivers.ini' not found")},
        {"no Tundrel section", "[Other]\nDatabase=/x.fdb\nPassword=" + kPassword.toUtf8() + "\n",
         kDrivers, QStringLiteral("Connection 'Tundrel' not found in '%1/dbxconnections.ini'")},
        {"no driver section", connections("Database=/x.fdb\n"), "[Other]\nVendorLib=x\n",
         QStringLiteral("Driver 'Interbase' not found in '%1/dbxdrivers.ini'")},
        {"no DriverName", "[Tundrel]\nDatabase=/x.fdb\n", kDrivers,
         QStringLiteral("Missing Driver Name property")},
        {"no Database", connections(""), kDrivers, QStringLiteral("Missing Database property")},
        {"empty Database", connections("Database= \n"), kDrivers,
         QStringLiteral("Missing Database property")},
        {"no VendorLib", connections("Database=/x.fdb\n"), "[Interbase]\n",
         QStringLiteral("Missing VendorLib property")},
        {"bad dialect", connections("Database=/x.fdb\nSQLDialect=three\n"), kDrivers,
         QStringLiteral("Invalid SQLDialect property")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder per case, so no file from an earlier case is left behind.
        TempFolder folder;
        if (c.connectionsIni)
            writeFile(folder.file(QStringLiteral("dbxconnections.ini")), *c.connectionsIni);
        if (c.driversIni) writeFile(folder.file(QStringLiteral("dbxdrivers.ini")), *c.driversIni);
        const QString message = openError(folder.path());
        // Messages name the files by the folder's absolute path, so %1 is filled in the same way.
        EXPECT_EQ(message, c.message.arg(QDir(folder.path()).absolutePath()));
        // Checked on every case, including "no Tundrel section", where the password sits under
        // another section.
        EXPECT_FALSE(message.contains(kPassword));
    }
}

TEST(ErpConnection, SectionAndKeyNamesIgnoreLetterCase) {
    TempFolder folder;
    const QString db = test::createErpDatabase(folder.path(), QStringLiteral("erp"), {});
    // An upper-case section, lower-case keys, spaces around '=', a key indented by a space, CRLF
    // line ends and a ';' comment line must all parse as the usual file does.
    writeFile(folder.file(QStringLiteral("dbxconnections.ini")),
              "; made by hand\r\n[TUNDREL]\r\ndrivername = Interbase\r\n database = " +
                  db.toUtf8() + "\r\n");
    // The driver section is lower-case here, while DriverName names it as Interbase.
    writeFile(folder.file(QStringLiteral("dbxdrivers.ini")),
              "[interbase]\r\nvendorlib=libfbclient.so.2\r\n");
    EXPECT_EQ(openError(folder.path()), QStringLiteral("<no error>"));
}

TEST(ErpConnection, UnloadableClientLibrary) {
    TempFolder folder;
    writeFile(folder.file(QStringLiteral("dbxconnections.ini")), connections("Database=/x.fdb\n"));
    // The connection files are valid, so only loading the named library can fail.
    writeFile(folder.file(QStringLiteral("dbxdrivers.ini")),
              "[Interbase]\nVendorLib=libnothere.so.7\n");
    // Only the prefix naming the library is fixed; the text after the colon is not checked.
    EXPECT_TRUE(
        openError(folder.path())
            .startsWith(QStringLiteral("Unable to load client library 'libnothere.so.7': ")));
}

TEST(ErpConnection, MissingDatabaseFileGivesTheServersText) {
    TempFolder folder;
    // The path points into an existing folder but at no file, so configuration succeeds and the
    // error comes from the server.
    test::writeErpConfig(folder.path(), folder.file(QStringLiteral("none.fdb")), kPassword);
    const QString message = openError(folder.path());
    // Only part of the server's wording is checked, because the full text comes from Firebird.
    EXPECT_TRUE(message.contains(QStringLiteral("I/O error"))) << message.toStdString();
    EXPECT_TRUE(message.contains(u'\n')) << "one line per status entry";
    EXPECT_FALSE(message.contains(kPassword));
}

TEST(ErpConnection, ServerDown) {
    TempFolder folder;
    // Firebird's host/port:path form. With the closed port the client fails at the network
    // connect, before any login, so the message starts with its network error naming the host.
    test::writeErpConfig(folder.path(),
                         QStringLiteral("127.0.0.1/%1:/srv/erp.fdb").arg(closedPort()), kPassword);
    const QString message = openError(folder.path());
    EXPECT_TRUE(message.startsWith(
        QStringLiteral("Unable to complete network request to host \"127.0.0.1\".\n")))
        << message.toStdString();
    EXPECT_FALSE(message.contains(kPassword));
}

TEST(ErpConnection, OpensAtTheFirstQueryStaysOpenAndReloadsParametersAtConnect) {
    TempFolder folder;
    const QString first =
        test::createErpDatabase(folder.path(), QStringLiteral("first"),
                                QStringLiteral("INSERT INTO CUSTOMER (CUST_ID) VALUES ('first');"));
    const QString second = test::createErpDatabase(
        folder.path(), QStringLiteral("second"),
        QStringLiteral("INSERT INTO CUSTOMER (CUST_ID) VALUES ('second');"));
    test::writeErpConfig(folder.path(), first);

    ErpConnection connection(folder.path());
    ErpQuery query(connection, QStringLiteral("ClientDataSet1"), RegionalSettings{});
    // Building the connection and the query reads no file and attaches nothing; that waits for the
    // first open.
    EXPECT_FALSE(connection.connected());
    query.setCommandText(QStringLiteral("SELECT CUST_ID FROM CUSTOMER "));
    query.open();
    EXPECT_TRUE(connection.connected());
    EXPECT_EQ(query.fieldText(u"CUST_ID"), "first");

    // Open: the files are not read again.
    QFile::remove(folder.file(QStringLiteral("dbxconnections.ini")));
    // Reopening while connected neither needs the deleted file nor reads it, and still gives the
    // first database.
    query.open();
    EXPECT_EQ(query.fieldText(u"CUST_ID"), "first");

    // The files now point at the second database, but this takes effect only after close(), when
    // the next open connects anew.
    test::writeErpConfig(folder.path(), second);
    connection.close();
    EXPECT_FALSE(connection.connected());
    query.open();
    EXPECT_EQ(query.fieldText(u"CUST_ID"), "second");
}

// Columns are described from the server's own answer; text and text blobs of a character set of
// their own come as stored whichever ServerCharSet the connection names.
TEST(ErpConnection, TextOfEveryCharacterSetComesAsStoredUnderAServerCharSet) {
    TempFolder folder;
    const QString db =
        test::createErpDatabase(folder.path(), QStringLiteral("erp"), QStringLiteral(R"(
        CREATE TABLE LABELS (A VARCHAR(10), B VARCHAR(10) CHARACTER SET BIG_5,
                             C BLOB SUB_TYPE TEXT CHARACTER SET BIG_5, D BLOB SUB_TYPE TEXT);
        INSERT INTO LABELS VALUES ('蘋果', '蘋果', '蘋果', '蘋果');
    )"));
    const QByteArray apple("\xc4\xab\xaa\x47");  // 蘋果
    // Three settings are tried: an empty ServerCharSet, BIG_5 to match columns B and C, and NONE.
    // All three expect the same bytes.
    for (const QByteArray& charSet : {QByteArray(), QByteArray("BIG_5"), QByteArray("NONE")}) {
        SCOPED_TRACE(charSet.constData());
        // The files are rewritten and a new connection is made each round, so each round reads its
        // own ServerCharSet.
        writeFile(folder.file(QStringLiteral("dbxconnections.ini")),
                  connections("Database=" + db.toUtf8() + "\nServerCharSet=" + charSet + "\n"));
        writeFile(folder.file(QStringLiteral("dbxdrivers.ini")), kDrivers);
        ErpConnection connection(folder.path());
        ErpQuery query(connection, QStringLiteral("ClientDataSet1"), RegionalSettings{});
        query.setCommandText(QStringLiteral("SELECT A, B, C, D FROM LABELS"));
        query.open();
        // A and D take the database's default character set and B and C declare BIG_5, so both a
        // VARCHAR and a text BLOB of each kind are read.
        for (const char16_t* column : {u"A", u"B", u"C", u"D"}) {
            EXPECT_EQ(query.fieldText(QStringView(column)), apple)
                << QStringView(column).toString().toStdString();
        }
    }
}

// Needs the tests' server (tools/firebird-server.sh start) and KELVARA_TEST_FIREBIRD=1. It is
// named "localhost", as an operator names it, whichever address that resolves to first.
TEST(ErpConnection, LoopbackServer) {
    // Skipped unless the environment asks for it, because this needs an outside server.
    if (!test::loopbackServerWanted()) {
        GTEST_SKIP() << "set KELVARA_TEST_FIREBIRD=1 with the tests' server running "
                        "(tools/firebird-server.sh start)";
    }
    const QString password = test::loopbackServerPassword();
    const QString server = QStringLiteral("localhost/%1:").arg(test::loopbackServerPort());

    // The server runs as user firebird: it must reach and write the file.
    TempFolder folder;
    const QString db = test::createErpDatabase(
        folder.path(), QStringLiteral("erp"),
        QStringLiteral("INSERT INTO PRODUCT (PROD_BARCODE, PROD_NAME) VALUES ('100001', '蘋果');"));
    test::shareWithServer(db);

    // The wrong password contains the real one, so the check that the real one is absent also
    // rules out the wrong one.
    const QString wrong = QStringLiteral("not-") + password;
    test::writeErpConfig(folder.path(), server + db, wrong);
    const QString message = openError(folder.path());
    // Firebird's own text for a failed login.
    EXPECT_TRUE(message.contains(QStringLiteral("user name and password are not defined")))
        << message.toStdString();
    EXPECT_FALSE(message.contains(wrong));
    EXPECT_FALSE(message.contains(password));

    test::writeErpConfig(folder.path(), server + db, password);
    ErpConnection connection(folder.path());
    ErpQuery query(connection, QStringLiteral("ClientDataSet1"), RegionalSettings{});
    query.setCommandText(kItemQuery);
    query.open();
    // The same bytes the item query gives from a local file, so an attachment over the network
    // also returns text as stored.
    EXPECT_EQ(query.fieldText(u"PROD_NAME"), QByteArray("\xc4\xab\xaa\x47"));
}
