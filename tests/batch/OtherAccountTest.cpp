// Another account of the machine against the operator's runs: a read lock on the import lock's
// byte, names planted in a shared export folder, data link files naming what the operator cannot
// or should not open. The test runs as root and makes the second account.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include "BatchTestSupport.h"
#include "db/packing/ImportLock.h"
#include "support/PackingFixture.h"

using namespace Qt::StringLiterals;

namespace kelvara::test {
namespace {

// A process holding a read lock on one byte of a file, as any program that may read the file
// can, under a name of its own and as account's when one is given; it ends with the holder.
class ReadLockHolder {
public:
    ReadLockHolder(const QString& path, off_t byte, int command, const char* name,
                   const std::optional<TestUser>& account) {
        const QByteArray file = QFile::encodeName(path);
        const std::function<void()> become =
            account ? becomeUser(*account) : std::function<void()>([] {});
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::prctl(PR_SET_NAME, name);
            become();
            const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC);
            struct flock lock {};
            lock.l_type = F_RDLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = byte;
            lock.l_len = 1;
            const char held = fd >= 0 && ::fcntl(fd, command, &lock) == 0 ? 1 : 0;
            if (::write(ready[1], &held, 1) != 1) _exit(1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char held = 0;
        held_ = pid_ > 0 && ::read(ready[0], &held, 1) == 1 && held == 1;
        ::close(ready[0]);
    }
    ~ReadLockHolder() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ReadLockHolder(const ReadLockHolder&) = delete;
    ReadLockHolder& operator=(const ReadLockHolder&) = delete;

    bool held() const { return held_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

const char* const kStores =
    "INSERT INTO CUSTOMER (CUST_ID, CUST_ID2, CUST_NAME) VALUES ('C1', '12', 'North');";

class OtherAccountTest : public ::testing::Test {
protected:
    void SetUp() override {
        account = testUser();
        if (!account) GTEST_SKIP() << "needs root to make a second account";
    }
    void TearDown() override { qunsetenv("FIREBIRD_LOCK"); }

    // The folder becomes the second account's, who runs the program in it as its operator.
    void handOver(const BatchFolder& folder) {
        QDir(folder.path()).mkdir(QStringLiteral("firebird-lock"));
        ASSERT_EQ(QProcess::execute(
                      QStringLiteral("chown"),
                      {QStringLiteral("-R"),
                       QStringLiteral("%1:%2").arg(account->uid).arg(account->gid), folder.path()}),
                  0);
        qputenv("FIREBIRD_LOCK",
                QFile::encodeName(folder.path() + QStringLiteral("/firebird-lock")));
    }
    BatchRun runAsAccount(const BatchFolder& folder, const QStringList& arguments) {
        // Without the engine root this process made in root's home, which the account cannot
        // reach.
        return runProgram(folder.program(), arguments, becomeUser(*account),
                          [](QProcessEnvironment& environment) {
                              environment.remove(QStringLiteral("FIREBIRD"));
                          });
    }
    // Lets every account read the folder and its packing database, as the packing line does.
    static void openToReaders(const BatchFolder& folder) {
        ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(folder.database()).constData(), 0644), 0);
    }

    std::optional<TestUser> account;
};

// Any reader of the database may lock the import lock's byte for reading; imports then cannot
// start, and the refusal says that a reader holds it, which one where the system tells, and that
// no import runs. Its name comes from outside: it is shown escaped.
TEST_F(OtherAccountTest, AReadLockOnTheImportByteIsNamedAndNoImportIsSaidToRun) {
    const struct {
        const char* what;
        bool readerIsAccount;  // else root's, and the account runs the import
        int command;
        const char* holder;  // %1 the reader's process id
    } cases[] = {
        {"the account's open-file lock, root's import", true, F_OFD_SETLK,
         "rd\\x1b[2Jlock (process %1, user kelvara-test)"},
        {"root's open-file lock, which the account may not see", false, F_OFD_SETLK,
         "another program"},
        {"root's process lock, whose process the system names", false, F_SETLK,
         "rd\\x1b[2Jlock (process %1, user root)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const BatchFolder folder({}, QString::fromLatin1(kStores));
        openToReaders(folder);
        if (!c.readerIsAccount) handOver(folder);
        const auto runImport = [&] {
            return c.readerIsAccount ? runProgram(folder.program(), {"import", "stores"})
                                     : runAsAccount(folder, {"import", "stores"});
        };
        {
            const ReadLockHolder reader(folder.database(), ImportLock::byteOf(u"shop"_s), c.command,
                                        "rd\x1b[2Jlock",
                                        c.readerIsAccount ? account : std::nullopt);
            ASSERT_TRUE(reader.held());
            const BatchRun refused = runImport();
            EXPECT_EQ(refused.exitCode, 1);
            EXPECT_EQ(refused.err,
                      QStringLiteral("import stores: no import into shop can start: %1 holds a "
                                     "read lock on byte %2 of \"%3/packing.db\", which keeps "
                                     "imports into shop apart; no import is running.\n")
                          .arg(QString::fromLatin1(c.holder).arg(reader.pid()))
                          .arg(ImportLock::byteOf(u"shop"_s))
                          .arg(folder.canonicalPath()));
            EXPECT_EQ(tableRows(folder.database(), QStringLiteral("shop")), QStringList());
        }
        const BatchRun done = runImport();
        EXPECT_EQ(done.exitCode, 0) << done.err.toStdString();
        qunsetenv("FIREBIRD_LOCK");
    }
}

// In a shared folder with the sticky bit, another account's file or link under the export's
// coming name cannot be replaced: the export says so and writes through nothing.
TEST_F(OtherAccountTest, ANamePlantedInAStickyExportFolderIsNamedAsAnotherUsersFile) {
    const struct {
        const char* kind;
        bool link;
    } cases[] = {{"file", false}, {"symbolic link", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const BatchFolder folder(QStringLiteral("INSERT INTO ITEM (YOBIDASHI_CODE) VALUES (1);"));
        handOver(folder);
        const QString exports = folder.path() + QStringLiteral("/txt");
        ASSERT_EQ(::chown(QFile::encodeName(exports).constData(), 0, 0), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(exports).constData(), 01777), 0);
        // Open to all, so that a write through the link would succeed.
        const QString target = folder.path() + QStringLiteral("/target");
        QFile targetFile(target);
        ASSERT_TRUE(targetFile.open(QIODevice::WriteOnly));
        targetFile.write("root's");
        targetFile.close();
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0666), 0);
        // Every name of the coming minute and a half, as root's.
        const QDateTime now = QDateTime::currentDateTime();
        for (int second = -2; second < 90; ++second) {
            const QString planted =
                exports + QStringLiteral("/Item%1.TXT")
                              .arg(now.addSecs(second).toString(QStringLiteral("yyyyMMddHHmmss")));
            if (c.link) {
                ASSERT_TRUE(QFile::link(target, planted));
            } else {
                QFile file(planted);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write("planted");
            }
        }
        const QStringList plantedNames = folder.exportFiles();

        const BatchRun refused = runAsAccount(folder, {"export", "items"});
        EXPECT_EQ(refused.exitCode, 1);
        const QRegularExpression message(
            QStringLiteral("^export items: Cannot create file \"%1/txt/Item\\d{14}\\.TXT\"\\. A "
                           "%2 of another user \\(root\\) holds that name, and this folder lets "
                           "only its owner replace it\\.\\n$")
                .arg(QRegularExpression::escape(folder.canonicalPath()),
                     QString::fromLatin1(c.kind)));
        EXPECT_TRUE(message.match(refused.err).hasMatch()) << refused.err.toStdString();
        EXPECT_EQ(QDir(exports).entryList(QDir::Files | QDir::Hidden | QDir::System), plantedNames)
            << "no temporary file is left";
        for (const QString& name : plantedNames) {
            EXPECT_EQ(folder.exportFile(name), c.link ? "root's" : "planted") << name.toStdString();
        }
        qunsetenv("FIREBIRD_LOCK");
    }
}

// Data Sources the account's data link file may name: one no file stands for, one it may not
// open, one that holds a ";" in quotes.
TEST_F(OtherAccountTest, DataSourcesAreRefusedWithWhatTheyNameOrOpenedAsQuoted) {
    const BatchFolder folder(QStringLiteral("INSERT INTO ITEM (YOBIDASHI_CODE) VALUES (1);"));
    ASSERT_TRUE(QFile::rename(folder.database(), folder.path() + QStringLiteral("/a;b.db")));
    handOver(folder);
    const struct {
        const char* dataSource;
        const char* error;  // empty: the export is made
    } cases[] = {
        {":memory:",
         "export items: The Data Source \":memory:\" names no file; the packing database is a "
         "file the packing line reads too.\n"},
        {"/etc/shadow",
         "export items: Packing database \"/etc/shadow\": unable to open database file: "
         "Permission denied.\n"},
        {"\"a;b.db\"", ""},
        {"'a;b.db'", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dataSource);
        writeDataLink(folder.path(), QString::fromLatin1(c.dataSource));
        const BatchRun run = runAsAccount(folder, {"export", "items"});
        EXPECT_EQ(run.err, QString::fromLatin1(c.error));
        EXPECT_EQ(run.exitCode, *c.error ? 1 : 0);
    }
    // Both quoted runs exported, within one second or two.
    EXPECT_FALSE(folder.exportFiles().isEmpty());
}

}  // namespace
}  // namespace kelvara::test
