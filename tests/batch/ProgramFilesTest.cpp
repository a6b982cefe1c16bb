// The files of the program folder as other programs, editors and users leave them: a FIFO in
// place of a settings file, byte-order marks, a connections file open to others, a packing
// database reached by several paths, a lock file of another user.

#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringEncoder>

#include "BatchTestSupport.h"
#include "db/packing/ImportLock.h"
#include "db/packing/PackingConnection.h"
#include "support/PackingFixture.h"
#include "support/TestUser.h"

namespace kelvara::test {
namespace {

// Generous: each run ends in a second or two, a loaded machine is slow.
constexpr int kEndMs = 60000;

// The run, or the run killed after kEndMs: a program that hangs ends the test as a failure.
BatchRun runOrKill(const QString& program, const QStringList& arguments) {
    // The child gets this process's environment as it is at the call, minus QT_QPA_PLATFORM and
    // DISPLAY, so variables a test sets with qputenv just before, such as LOCPATH and LC_CTYPE,
    // reach the program.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    // A run still going after kEndMs is killed and waited for again so no process outlives the
    // test. Its result has exit code -1, no output, and an error text that no expected message
    // matches, so every check on it fails.
    if (!process.waitForFinished(kEndMs)) {
        process.kill();
        process.waitForFinished(kEndMs);
        return {-1, {}, QStringLiteral("<the program hangs>")};
    }
    // Both streams are read only after the end and decoded as UTF-8; they stay buffered in the
    // QProcess until then.
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// Truncate makes the new bytes the whole file even when they are shorter than what it held. A
// failed assertion returns only from this helper, not from the calling test.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A missing or unreadable file reads as empty bytes rather than failing, so the caller then writes
// an encoding of nothing.
QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

using ProgramFilesTest = AppTest;

// Each of the four settings names is tried in a fresh folder, so one FIFO never affects the next
// case.
TEST_F(ProgramFilesTest, ASettingsFileThatIsAFifoEndsTheRunWithAnErrorNamingIt) {
    for (const char* name : {"kelvara.ini", "dblink.udl", "dbxconnections.ini", "dbxdrivers.ini"}) {
        SCOPED_TRACE(name);
        const BatchFolder folder;
        // The expected message holds this canonical path, so the FIFO is made at it rather than at
        // folder.path().
        const QString path = folder.canonicalPath() + u'/' + QLatin1String(name);
        // mkfifo fails on an existing path, so any file the folder already has under the name is
        // removed first.
        QFile::remove(path);
        // A FIFO opened for reading waits for a writer that never comes, so a program that tries
        // to read it would hang; runOrKill turns that into a failed run instead of a stuck test.
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        const BatchRun run = runOrKill(folder.program(), {"import", "stores"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err,
                  QStringLiteral("import stores: \"%1\" is a FIFO, not a file.\n").arg(path));
    }
}

// Windows editors save ini files in UTF-8 or UTF-16 with a byte-order mark.
TEST_F(ProgramFilesTest, SettingsFilesSavedWithAByteOrderMarkAreRead) {
    const struct {
        const char* what;
        // Captureless lambdas convert to this plain function pointer, so both forms share one
        // array type.
        QByteArray (*encode)(const QByteArray&);
    } forms[] = {
        {"UTF-8", [](const QByteArray& text) { return "\xEF\xBB\xBF" + text; }},
        {"UTF-16LE",
         [](const QByteArray& text) {
             // The UTF-16LE form keeps the mark as raw bytes, then re-encodes the UTF-8 text. For
             // example "D=drive-d" becomes eighteen bytes after the two-byte mark.
             return "\xFF\xFE" +
                    QByteArray(
                        QStringEncoder(QStringEncoder::Utf16LE).encode(QString::fromUtf8(text)));
         }},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.what);
        const BatchFolder folder(
            {}, QStringLiteral("INSERT INTO CUSTOMER (CUST_ID, CUST_ID2, CUST_NAME)"
                               " VALUES ('C1', '12', 'North');"));
        // The two connection files the folder already has are rewritten from their own content, so
        // only the encoding changes, not the settings.
        for (const char* name : {"dbxconnections.ini", "dbxdrivers.ini"}) {
            const QString path = folder.path() + u'/' + QLatin1String(name);
            writeBytes(path, form.encode(readBytes(path)));
        }
        // CRLF line ends as a Windows editor writes them; this mapping of D to drive-d is what the
        // later check on drive-d/Orlimba/Data/Input depends on.
        writeBytes(folder.path() + QStringLiteral("/kelvara.ini"),
                   form.encode("[Drives]\r\nD=drive-d\r\n"));
        // The target folder is made beforehand, and exactly one file is expected in it after the
        // run.
        QDir(folder.path()).mkpath(QStringLiteral("drive-d/Orlimba/Data/Input"));
        // One run does both steps, so the settings are read in their marked form for an import and
        // an export alike.
        const BatchRun run = runOrKill(folder.program(), {"import", "stores", "export", "stores"});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(run.err, QString());
        EXPECT_EQ(QDir(folder.path() + QStringLiteral("/drive-d/Orlimba/Data/Input"))
                      .entryList(QDir::Files)
                      .size(),
                  1)
            << "the export goes to the folder kelvara.ini maps";
    }
}

// The same connections file is chmodded case by case, so each run sees only that case's mode.
TEST_F(ProgramFilesTest, AConnectionsFileOtherUsersMayReadIsWarnedOfAndTheRunGoesOn) {
    const BatchFolder folder;
    const QString path = folder.canonicalPath() + QStringLiteral("/dbxconnections.ini");
    const struct {
        mode_t mode;
        bool warned;
    } cases[] = {{0600, false}, {0400, false}, {0644, true}, {0640, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // 0600 and 0400 leave group and others no access and get no warning; 0644 and 0640 give
        // the group read access and do.
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.mode), 0);
        const BatchRun run = runOrKill(folder.program(), {"import", "stores"});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_TRUE(run.out.startsWith(u"import stores: ")) << run.out.toStdString();
        if (c.warned) {
            // The warning names the canonical path twice, in the text and in the chmod command it
            // suggests, and the run still goes on to exit 0.
            EXPECT_EQ(run.err, QStringLiteral("kelvara: warning: \"%1\" holds the ERP password and "
                                              "other users may read or change it: chmod 600 "
                                              "\"%1\"\n")
                                   .arg(path));
        } else {
            EXPECT_EQ(run.err, QString());
        }
    }
    // An export needs no password: no word of it.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    // Mode 0644 again, as in a warned case, yet the export prints nothing on standard error.
    const BatchRun exported = runOrKill(folder.program(), {"export", "stores"});
    EXPECT_EQ(exported.exitCode, 0);
    EXPECT_EQ(exported.err, QString());
}

// A second program folder whose data link reaches the first one's packing database by another
// path: the import lock is the file's, whatever the path.
TEST_F(ProgramFilesTest, TheImportLockHoldsForEveryPathToTheDatabaseFile) {
    const BatchFolder first;
    // One connection to the first folder's database stays open for every path, so each ImportLock
    // below is taken on the same file.
    PackingConnection connection;
    connection.setConnectionString(QStringLiteral("Provider=SQLite;Data Source=") +
                                   first.database());
    connection.open();
    // The inner folder is the link target the ".." case goes through.
    ASSERT_TRUE(QDir(first.path()).mkdir(QStringLiteral("inner")));
    const struct {
        const char* what;
        std::function<QString(const QString& secondFolder)> dataSource;
    } paths[] = {
        {"a link to the file",
         [&](const QString& second) {
             // The data source returned is relative to the second folder, where the link is made.
             QFile::link(first.database(), second + QStringLiteral("/linked.db"));
             return QStringLiteral("linked.db");
         }},
        {"a second hard link",
         [&](const QString& second) {
             ::link(QFile::encodeName(first.database()).constData(),
                    QFile::encodeName(second + QStringLiteral("/hard.db")).constData());
             // A hard link shares the file itself, with no link to resolve, so only the file's
             // identity can tie the two paths together.
             return QStringLiteral("hard.db");
         }},
        {"\"..\" out of a linked folder",
         [&](const QString& second) {
             QFile::link(first.path() + QStringLiteral("/inner"), second + QStringLiteral("/in"));
             // "in" points to first/inner, so taking ".." after following the link reaches the
             // first folder's packing.db; collapsing the path as text would instead name
             // packing.db in the second folder itself.
             return QStringLiteral("in/../packing.db");
         }},
        {"a linked folder",
         [&](const QString& second) {
             // A link to the whole first folder, with the database reached below it.
             QFile::link(first.path(), second + QStringLiteral("/first"));
             return QStringLiteral("first/packing.db");
         }},
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path.what);
        const BatchFolder second;
        writeDataLink(second.path(), path.dataSource(second.path()), DataLinkForm::Plain);
        // Rows taken before, so the refused import can be shown to have written nothing.
        const QStringList before = tableRows(first.database(), QStringLiteral("shop"));
        {
            // The lock lasts only to the closing brace. Its holder is this test process, which is
            // why the message carries thisProcessText().
            const ImportLock running(connection, QStringLiteral("shop"));
            const BatchRun refused = runOrKill(second.program(), {"import", "stores"});
            EXPECT_EQ(refused.exitCode, 1);
            EXPECT_EQ(refused.err,
                      QStringLiteral("import stores: another import into shop is running: %1\n")
                          .arg(thisProcessText()));
            EXPECT_EQ(tableRows(first.database(), QStringLiteral("shop")), before);
        }
        // With the lock's scope ended, the same import through the same path succeeds.
        const BatchRun done = runOrKill(second.program(), {"import", "stores"});
        EXPECT_EQ(done.exitCode, 0) << done.err.toStdString() << " the lock goes with its holder";
    }
}

// A file system of the test's own (as root): 256 KiB of tmpfs, made full or read-only.
class SmallFileSystem {
public:
    // The folder is kept encoded for the mount calls. A failed mount only leaves mounted_ false,
    // so callers skip rather than fail.
    explicit SmallFileSystem(const QString& folder) : folder_(QFile::encodeName(folder)) {
        QDir().mkpath(folder);
        mounted_ = ::mount("tmpfs", folder_.constData(), "tmpfs", 0, "size=256k") == 0;
    }
    ~SmallFileSystem() {
        // A detached unmount takes the file system away at once even if something still has a file
        // open there.
        if (mounted_) ::umount2(folder_.constData(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    // Writes 4 KiB blocks until one write or flush comes up short, that is until the 256 KiB tmpfs
    // is full; the filler file stays behind, holding the space.
    void fill() const {
        QFile filler(QFile::decodeName(folder_) + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        // The flush in the condition makes a full disk show inside the loop, since QFile buffers
        // writes.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    void makeReadOnly() const {
        ASSERT_EQ(
            ::mount(nullptr, folder_.constData(), nullptr, MS_REMOUNT | MS_RDONLY, "size=256k"), 0);
    }

private:
    QByteArray folder_;
    bool mounted_ = false;
};

void setJournalMode(const QString& database, const char* mode) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.toUtf8().constData(), &db), SQLITE_OK);
    const QByteArray sql = QByteArray("PRAGMA journal_mode=") + mode;
    EXPECT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// A child process that commits sql and ends without closing the database, as a killed one.
void commitAndDie(const QString& database, const char* sql) {
    // The child opens its own connection after the fork and leaves through _exit, skipping
    // sqlite3_close, so no close checkpoints the WAL and the committed row stays there alone.
    const pid_t child = ::fork();
    if (child == 0) {
        sqlite3* db = nullptr;
        const bool done = sqlite3_open(database.toUtf8().constData(), &db) == SQLITE_OK &&
                          sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
        _exit(done ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // A non-empty -wal file shows the row was left in the WAL rather than written back to the
    // database.
    ASSERT_GT(QFileInfo(database + QStringLiteral("-wal")).size(), 0);
}

// An export only reads: it works where nothing can be written; a step that writes fails with an
// error naming the packing database.
TEST_F(ProgramFilesTest, AnExportWorksOnAFullOrReadOnlyDiskAndWritesNameTheDatabase) {
    // Without root no tmpfs can be mounted, so the whole test is skipped.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
    const struct {
        const char* what;
        const char* journalMode;
        bool full;
        bool killedWriter;  // a writer killed after its commit left it in the WAL alone
    } cases[] = {
        {"full disk, WAL", "WAL", true, false},
        {"full disk, rollback journal", "DELETE", true, false},
        {"full disk, a killed writer's row in the WAL", "WAL", true, true},
        {"read-only file system, WAL", "WAL", false, false},
        {"read-only file system, rollback journal", "DELETE", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const BatchFolder folder(
            QStringLiteral("INSERT INTO shop (TENPO_CODE, HAISO_ROOT, TENPO_JUN, ROSEN_NUMBER, "
                           "FORMAT_NUMBER, TENPO_NAME, SEISAN_JUN, SEISAN_BLOCK) "
                           "VALUES (7, 1, 2, 3, 4, 'North', 5, 6), (8, 1, 2, 3, "
                           "4, 'South', 5, 6);"));
        // A normal export of the two stores gives the bytes expected later; its file is then
        // removed so the export on the small disk makes the only one.
        const BatchRun normal = runOrKill(folder.program(), {"export", "stores"});
        ASSERT_EQ(normal.exitCode, 0) << normal.err.toStdString();
        ASSERT_EQ(folder.exportFiles().size(), 1);
        const QByteArray expected = folder.exportFile(folder.exportFiles().front());
        QFile::remove(folder.path() + QStringLiteral("/txt/") + folder.exportFiles().front());

        // Declared after folder, so it is unmounted before the folder goes at the end of each
        // case.
        const SmallFileSystem small(folder.path() + QStringLiteral("/small"));
        if (!small.mounted()) GTEST_SKIP() << "mounting a tmpfs is refused here";
        // The canonical path, because the clear's error at the end is expected to name exactly
        // this path.
        const QString database = folder.canonicalPath() + QStringLiteral("/small/packing.db");
        ASSERT_TRUE(QFile::copy(folder.database(), database));
        // Set on the copy before it is filled or made read-only, while it can still be written.
        setJournalMode(database, c.journalMode);
        QByteArray stored = expected;
        if (c.killedWriter) {
            commitAndDie(database,
                         "INSERT INTO shop (TENPO_CODE, HAISO_ROOT, TENPO_JUN, ROSEN_NUMBER, "
                         "FORMAT_NUMBER, TENPO_NAME, SEISAN_JUN, SEISAN_BLOCK) "
                         "VALUES (9, 1, 2, 3, 4, 'West', 5, 6)");
            // The killed writer's row reaches the export only if it is read from the WAL, so it is
            // added to the expected bytes.
            stored += "9,1,2,3,4,West,5,6\r\n";
        }
        // The data link now points at the copy on the small file system, relative to the folder.
        writeDataLink(folder.path(), QStringLiteral("small/packing.db"), DataLinkForm::Plain);
        // Filling or remounting comes last, after every write the setup needs.
        if (c.full) {
            small.fill();
        } else {
            small.makeReadOnly();
        }

        const BatchRun exported = runOrKill(folder.program(), {"export", "stores"});
        EXPECT_EQ(exported.exitCode, 0) << exported.err.toStdString();
        ASSERT_EQ(folder.exportFiles().size(), 1);
        EXPECT_EQ(folder.exportFile(folder.exportFiles().front()), stored);

        // A clear has to write, so on either disk it fails, and its message names the copy.
        const BatchRun cleared = runOrKill(folder.program(), {"clear", "stores", "--yes"});
        EXPECT_EQ(cleared.exitCode, 1);
        EXPECT_TRUE(cleared.err.startsWith(
            QStringLiteral("clear stores: Packing database \"%1\": ").arg(database)))
            << cleared.err.toStdString();
    }
}

// Turkish and Azeri case rules (dotted and dotless i) are the operator's, not the ERP client
// library's: it reads its own configuration files as they are written.
TEST_F(ProgramFilesTest, ImportsWorkUnderATurkishCharacterType) {
    const BatchFolder folder({},
                             QStringLiteral("INSERT INTO CUSTOMER (CUST_ID, CUST_ID2, CUST_NAME)"
                                            " VALUES ('C1', '12', 'North');"));
    const QString locales = folder.path() + QStringLiteral("/locales");
    QDir().mkpath(locales);
    // The locale is compiled into the folder, so no system locale is needed; a failure skips the
    // test.
    if (QProcess::execute(QStringLiteral("localedef"),
                          {QStringLiteral("-i"), QStringLiteral("tr_TR"), QStringLiteral("-f"),
                           QStringLiteral("UTF-8"), locales + QStringLiteral("/tr_TR.UTF-8")}) !=
        0) {
        GTEST_SKIP() << "localedef cannot make tr_TR.UTF-8 here";
    }
    // Set in this process so the child inherits them, and unset right after the run so later tests
    // run without them.
    qputenv("LOCPATH", QFile::encodeName(locales));
    qputenv("LC_CTYPE", "tr_TR.UTF-8");
    const BatchRun run = runOrKill(folder.program(), {"import", "stores", "export", "stores"});
    qunsetenv("LOCPATH");
    qunsetenv("LC_CTYPE");
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.err, QString());
    EXPECT_EQ(folder.query(QStringLiteral("select TENPO_NAME from shop")), QStringList{"North"});
}

// After an import as root, or an attempt while the database was read-only, a file of the lock
// may remain that the operator cannot open; a lock really held still keeps the operator out.
TEST_F(ProgramFilesTest, AnotherUsersLeftoversNeverKeepAnImportOut) {
    const std::optional<TestUser> user = testUser();
    if (!user) GTEST_SKIP() << "needs root to make a second user";
    const BatchFolder folder;
    // The leftover lock file sits beside the database under the name the import lock uses.
    const QString leftover = folder.database() + QStringLiteral("-import.lock");
    writeBytes(leftover, {});
    ASSERT_EQ(::chmod(QFile::encodeName(leftover).constData(), 0600), 0);
    // The operator's folder and files, the root's leftover among them.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("firebird-lock")));
    // The recursive chown gives the whole folder to the operator, so the leftover is handed back
    // to root only afterwards; in the other order it would end up the operator's.
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("chown"),
                          {QStringLiteral("-R"),
                           QStringLiteral("%1:%2").arg(user->uid).arg(user->gid), folder.path()}),
        0);
    ASSERT_EQ(::chown(QFile::encodeName(leftover).constData(), 0, 0), 0);
    qputenv("FIREBIRD_LOCK", QFile::encodeName(folder.path() + QStringLiteral("/firebird-lock")));
    // The returned function is run in the child so the program runs as the operator.
    const std::function<void()> asOperator = becomeUser(*user);
    // Without the tests' engine root, which is root's.
    const auto rootsOwn = [](QProcessEnvironment& environment) {
        environment.remove(QStringLiteral("FIREBIRD"));
    };
    // The operator cannot open root's 0600 leftover, yet the import still succeeds.
    const BatchRun done = runProgram(folder.program(), {"import", "stores"}, asOperator, rootsOwn);
    EXPECT_EQ(done.exitCode, 0) << done.err.toStdString();
    EXPECT_TRUE(done.out.startsWith(u"import stores: ")) << done.out.toStdString();
    {
        PackingConnection connection;
        connection.setConnectionString(QStringLiteral("Provider=SQLite;Data Source=") +
                                       folder.database());
        connection.open();
        // The lock is held by this root process, and unlike the same-user case at the top the
        // refusal message names no holder.
        const ImportLock running(connection, QStringLiteral("shop"));
        const BatchRun refused =
            runProgram(folder.program(), {"import", "stores"}, asOperator, rootsOwn);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(refused.err,
                  QStringLiteral("import stores: another import into shop is running.\n"));
    }
    // Unset so the lock folder does not carry over into later tests.
    qunsetenv("FIREBIRD_LOCK");
}

// A settings file of root's that the operator may not read says so, not that it is missing.
TEST_F(ProgramFilesTest, ASettingsFileTheOperatorCannotReadSaysWhy) {
    const std::optional<TestUser> user = testUser();
    if (!user) GTEST_SKIP() << "needs root to make a second user";
    for (const char* name : {"dbxconnections.ini", "dbxdrivers.ini"}) {
        SCOPED_TRACE(name);
        const BatchFolder folder;
        // The folder and its files go to the operator first; then the one file under test goes
        // back to root with mode 0600, so only root may read it.
        ASSERT_EQ(QProcess::execute(
                      QStringLiteral("chown"),
                      {QStringLiteral("-R"), QStringLiteral("%1:%2").arg(user->uid).arg(user->gid),
                       folder.path()}),
                  0);
        const QString path = folder.canonicalPath() + u'/' + QLatin1String(name);
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 0, 0), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
        const BatchRun run = runAsUser(*user, folder.program(), {"import", "stores"});
        EXPECT_EQ(run.exitCode, 1);
        // The error is a permission denial, distinct from the one for a missing file.
        EXPECT_EQ(run.err, QStringLiteral("import stores: Driver/Connection Registry File '%1' "
                                          "cannot be read: Permission denied.\n")
                               .arg(path));
    }
}

}  // namespace
}  // namespace kelvara::test
