/*
 * Tests how PackingConnection finds and opens the packing database, and what it reports when it
 * cannot. The Data Source comes either straight from "Provider=SQLite;Data Source=" or from a data
 * link file named by "FILE NAME=", written with the support helpers into a temporary program
 * folder. Relative names resolve against that folder, and Windows drive letters go through
 * [Drives] in kelvara.ini. Each test compares databasePath() or the text errorOf() catches. The
 * unwritable-file test forks a child that switches to a second user, and it skips unless run as
 * root.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>

#include "db/packing/PackingConnection.h"
#include "db/packing/PackingDataSet.h"
#include "support/ErrorCapture.h"
#include "support/PackingFixture.h"
#include "support/TempFolder.h"
#include "support/TestUser.h"
#include "util/Error.h"

using namespace kelvara;
using test::errorOf;

// ":memory:", SQLite's name for a database in memory, is refused even where a file of that name
// lies; another name that starts with ":" is a file in the program's folder like any relative one.
TEST(PackingConnection, ADataSourceOfNoFileIsRefusedAndAColonStartsARelativeName) {
    test::TempFolder program;
    test::TempFolder working;
    test::createPackingDatabase(program.file(QStringLiteral(":pack.db")));
    test::createPackingDatabase(working.file(QStringLiteral(":memory:")));
    // The working folder holds a file really named ":memory:", so the refusal comes from the name
    // itself and not from a missing file. ":pack.db" lies only in the program folder, so its
    // opening shows that names starting with ":" resolve there.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(working.path());
    PackingConnection connection;
    connection.setConnectionString(QStringLiteral("FILE NAME=") +
                                   program.file(QStringLiteral("dblink.udl")));
    test::writeDataLink(program.path(), QStringLiteral(":memory:"));
    const QString refused = errorOf([&] { connection.open(); });
    test::writeDataLink(program.path(), QStringLiteral(":pack.db"));
    connection.open();
    QDir::setCurrent(previous);
    EXPECT_EQ(refused,
              u"The Data Source \":memory:\" names no file; the packing database is a "
              u"file the packing line reads too");
    EXPECT_EQ(connection.databasePath(), program.file(QStringLiteral(":pack.db")));
}

// pack.db lies only in the program folder and the working directory points elsewhere, so the open
// can succeed only if the name is resolved against the data link's folder.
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

// The same connection meets three faults in turn: no data link file, a provider other than SQLite,
// and a database file that does not exist.
TEST(PackingConnection, ReportsWhatCannotBeOpened) {
    test::TempFolder program;
    const QString udl = program.file(QStringLiteral("dblink.udl"));
    PackingConnection connection;
    connection.setConnectionString(QStringLiteral("FILE NAME=") + udl);
    EXPECT_EQ(errorOf([&] { connection.open(); }),
              QStringLiteral("Data link file \"%1\" not found. kelvara-demo-data lays out a demo "
                             "folder; man kelvara tells what the file holds")
                  .arg(udl));

    // A Windows-form data link naming another provider is refused, and the error quotes the
    // provider's name.
    test::writeDataLink(program.path(), QStringLiteral("x.mdb"), test::DataLinkForm::Windows,
                        QStringLiteral("Microsoft.Jet.OLEDB.4.0"));
    EXPECT_TRUE(errorOf([&] { connection.open(); }).contains(u"\"Microsoft.Jet.OLEDB.4.0\""));

    // A missing database is an error; no empty database appears in its place.
    test::writeDataLink(program.path(), QStringLiteral("missing.db"), test::DataLinkForm::Plain);
    EXPECT_TRUE(errorOf([&] { connection.open(); }).startsWith(u"Could not find file"));
    // An open that creates missing files, as SQLite's usual open does, would leave an empty
    // missing.db here.
    EXPECT_FALSE(QFile::exists(program.file(QStringLiteral("missing.db"))));
    EXPECT_FALSE(connection.connected());
}

// A path that exists but holds no file says what it is; a FIFO never holds the open.
TEST(PackingConnection, ADatabasePathThatIsNoFileSaysWhatItIs) {
    test::TempFolder program;
    ASSERT_TRUE(QDir(program.path()).mkdir(QStringLiteral("folder.db")));
    ASSERT_EQ(::mkfifo(program.file(QStringLiteral("fifo.db")).toUtf8().constData(), 0600), 0);
    // null.db is a symbolic link: the error names the link's own path, resolved in the program
    // folder, and the kind of what it points to.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), program.file(QStringLiteral("null.db"))));
    const struct {
        QString dataSource;
        QString kind;
    } cases[] = {
        {QStringLiteral("folder.db"), QStringLiteral("a directory")},
        {QStringLiteral("fifo.db"), QStringLiteral("a FIFO")},
        {QStringLiteral("null.db"), QStringLiteral("a character device")},
        {QStringLiteral("/dev/null"), QStringLiteral("a character device")},
    };
    // Opening a FIFO blocks until a writer opens its other end, so the fifo.db case would hang if
    // the check came only after the open.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dataSource.toStdString());
        test::writeDataLink(program.path(), c.dataSource, test::DataLinkForm::Plain);
        PackingConnection connection;
        connection.setConnectionString(QStringLiteral("FILE NAME=") +
                                       program.file(QStringLiteral("dblink.udl")));
        EXPECT_EQ(errorOf([&] { connection.open(); }),
                  QStringLiteral("\"%1\" is %2, not a file")
                      .arg(QDir(program.path()).absoluteFilePath(c.dataSource), c.kind));
        EXPECT_FALSE(connection.connected());
    }
}

// SQLite's words say nothing of which database failed: the packing database's errors name it.
TEST(PackingConnection, ADamagedDatabaseIsNamed) {
    test::TempFolder program;
    const QString path = program.file(QStringLiteral("packing.db"));
    // 2000 rows of 200-digit names fill roughly 100 pages of 4096 bytes, which puts the middle of
    // the file well inside ITEM's rows.
    test::createPackingDatabase(
        path, QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                             "WHERE i < 2000) INSERT INTO ITEM (YOBIDASHI_CODE, SYO_NAME_1) "
                             "SELECT i, printf('%0200d', i) FROM n;"));
    {
        // Past the schema's pages, into the rows of ITEM.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // With more than 64 pages, the three overwritten pages at the middle lie past the schema,
        // so the schema still reads and the damage shows only when the rows are read.
        ASSERT_GT(file.size(), 64 * 4096);
        file.seek(file.size() / 2);
        file.write(QByteArray(3 * 4096, '\xA5'));
    }
    PackingConnection connection;
    connection.setConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + path);
    PackingDataSet table(connection);
    table.setCommandText(QStringLiteral("SELECT * FROM ITEM"));
    // SQLite's own "database disk image is malformed" is kept, prefixed with the database's path.
    EXPECT_EQ(
        errorOf([&] { table.open(); }),
        QStringLiteral("Packing database \"%1\": database disk image is malformed").arg(path));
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
    // [Drives] maps D: to the driveD folder; C: is left unmapped for the last case.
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
        // Setting the connection string to itself closes the connection, so open() reads the
        // rewritten data link afresh.
        test::writeDataLink(program.path(), c.dataSource);
        connection.setConnectionString(connection.connectionString());  // closes
        connection.open();
        EXPECT_EQ(connection.databasePath(), c.opened) << c.dataSource.toStdString();
    }

    // A drive letter with no entry in [Drives] fails, and the error names the ini file that lacks
    // it.
    test::writeDataLink(program.path(), QStringLiteral("C:\\Orlimba\\packing.db"));
    connection.setConnectionString(connection.connectionString());
    EXPECT_EQ(errorOf([&] { connection.open(); }),
              QStringLiteral("Could not find file 'C:\\Orlimba\\packing.db': drive C: is not "
                             "mapped in [Drives] of \"%1\"")
                  .arg(program.file(QStringLiteral("kelvara.ini"))));
    EXPECT_FALSE(connection.connected());
}

namespace {

// What opening the database for writing gives as user, in a child process: the read-only reason,
// or the error.
QString openedForWritingAs(const test::TestUser& user, const QString& path, bool fallBack) {
    int result[2];
    // A failed pipe gives a marker text that no expectation matches, so the test fails instead of
    // hanging.
    if (::pipe(result) != 0) return QStringLiteral("<no pipe>");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(result[0]);
        // becomeUser returns a callable; calling it switches this child, and only the child, to
        // the second user.
        test::becomeUser(user)();
        PackingConnection connection;
        connection.setConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + path);
        connection.setReadOnlyWhereUnwritable(fallBack);
        QString opened = errorOf([&] { connection.open(); });
        // A connected open gives "<no error>|" followed by the read-only reason; a failed one
        // gives the error text alone.
        if (connection.connected()) opened += u'|' + connection.readOnlyReason();
        const QByteArray text = opened.toUtf8();
        // _exit leaves without running the parent's exit handlers or static destructors inside the
        // child. The status is 0 only if the whole text went through the pipe.
        _exit(::write(result[1], text.constData(), size_t(text.size())) == text.size() ? 0 : 1);
    }
    ::close(result[1]);
    QByteArray text;
    char chunk[512];
    // Reading stops at end of file, which comes only after every write end is closed: the parent
    // closed its own before this loop, and the child's closes when it exits.
    for (ssize_t got; (got = ::read(result[0], chunk, sizeof chunk)) > 0;) text.append(chunk, got);
    ::close(result[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal or one whose write fell short becomes "<child failed>", not a
    // partial text.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return QStringLiteral("<child failed>");
    return QString::fromUtf8(text);
}

}  // namespace

// A WAL database another user owns, mode 0644, in a folder this user may write: SQLite opens it
// read-only when asked to write it, without a word. It is taken for what it is: read-only with
// its reason where that is allowed, an error at once where not.
TEST(PackingConnection, AFileThisUserMayNotWriteIsNotOpenedForWriting) {
    const std::optional<test::TestUser> user = test::testUser();
    if (!user) GTEST_SKIP() << "needs root to make a second user";
    const test::TempFolder root;  // mode 0700, root's: opened up for the user to pass through
    // The temporary folder is root's and has mode 0700, so the second user could not reach the
    // program folder inside it.
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    const QString folder = root.file(QStringLiteral("program"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/packing.db");
    test::createPackingDatabase(path);
    {
        PackingConnection walOnce;  // switches the file to WAL
        walOnce.setConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + path);
        // The connection is closed when the block ends, before the file's owner and mode change.
        walOnce.open();
    }
    // The file stays root's, readable by all but writable only by root.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    // Handing the folder to the user lets SQLite create the -wal and -shm files there, so the
    // file's own mode is the only thing that stops writing.
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), user->uid, user->gid), 0);
    // With the fallback allowed, the open succeeds read-only and the reason names the file.
    EXPECT_EQ(
        openedForWritingAs(*user, path, true).toStdString(),
        QStringLiteral("<no error>|this user may not write the file '%1'").arg(path).toStdString());
    // Without the fallback, the open fails at once with SQLite's own words, prefixed with the
    // database's path.
    EXPECT_EQ(openedForWritingAs(*user, path, false).toStdString(),
              QStringLiteral("Packing database \"%1\": attempt to write a readonly database")
                  .arg(path)
                  .toStdString());
}
