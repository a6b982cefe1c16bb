/*
 * Each test copies the two built programs into a fresh bin folder and starts them from there with
 * HOME pointing at a fresh home folder, then checks their exit codes, output and the files they
 * leave. SetUp has to finish the copies before any run, since run() only starts programs found in
 * bin. dataFolder() spells out the default data folder under that home, and the tests compare it
 * against what the programs print and create. Tests that need root switch to another account
 * through the child hook of run(), or mount a small tmpfs, and skip when not run as root.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <functional>
#include <optional>

#include "ScopedVariable.h"
#include "batch/ProgramFolder.h"
#include "support/ErrorCapture.h"
#include "support/TempFolder.h"

namespace kelvara::test {
namespace {

// The installed layout: programs in a folder of their own, the operator's files in the user's
// data folder, which the demo data lays out ready for a first export.
class InstalledLayoutTest : public ::testing::Test {
protected:
    // QFile::copy does not overwrite an existing file, so this only succeeds because bin is a new
    // empty folder for every test.
    void SetUp() override {
        for (const auto& [from, name] : {std::pair{KELVARA_EXECUTABLE, "kelvara"},
                                         {KELVARA_DEMO_DATA_EXECUTABLE, "kelvara-demo-data"}}) {
            ASSERT_TRUE(QFile::copy(QString::fromUtf8(from), bin.file(QString::fromUtf8(name))));
        }
    }

    struct Run {
        int exitCode;
        QString out;
        QString err;
    };
    // inChild runs in the child before the program starts.
    Run run(const char* program, const QStringList& arguments,
            const std::function<void()>& inChild = {}) const {
        QProcess process;
        // Qt calls the modifier in the child after fork and before exec, so a hook that drops
        // privileges takes effect before the program runs.
        if (inChild) process.setChildProcessModifier(inChild);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // With XDG_DATA_HOME removed and HOME replaced, the data folder can only come from the
        // temporary home, and dataFolder() relies on that.
        environment.remove(QStringLiteral("XDG_DATA_HOME"));
        environment.insert(QStringLiteral("HOME"), home.path());
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(QDir::tempPath());
        process.start(bin.file(QString::fromUtf8(program)), arguments);
        // A timeout of -1 means no limit, so a program that hangs also hangs the test.
        process.waitForFinished(-1);
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }
    QString dataFolder() const { return home.file(QStringLiteral(".local/share/kelvara")); }

    TempFolder bin, home;
};

// Exporting without a data link file must fail with exit code 1 and give the full path expected in
// the data folder. The data folder must still be created (checked below), even though the run
// fails.
TEST_F(InstalledLayoutTest, MissingFilesAreNamedInTheUsersDataFolder) {
    const Run batch = run("kelvara", {QStringLiteral("export"), QStringLiteral("items")});
    EXPECT_EQ(batch.exitCode, 1);
    EXPECT_TRUE(batch.err.contains(
        QStringLiteral("Data link file \"%1/dblink.udl\" not found.").arg(dataFolder())))
        << batch.err.toStdString();
    EXPECT_TRUE(QFileInfo(dataFolder()).isDir());
}

TEST_F(InstalledLayoutTest, TheDemoDataIsReadyForAFirstExport) {
    const Run demo = run("kelvara-demo-data", {});
    ASSERT_EQ(demo.exitCode, 0) << demo.err.toStdString();
    // The demo program prints the folder it filled, followed by a newline, and nothing else.
    EXPECT_EQ(demo.out, dataFolder() + u'\n');
    EXPECT_TRUE(QFileInfo(dataFolder() + QStringLiteral("/txt")).isDir());

    const Run batch = run("kelvara", {QStringLiteral("export"), QStringLiteral("stores")});
    ASSERT_EQ(batch.exitCode, 0) << batch.err.toStdString();
    // The demo data holds 2 store rows, and they are exported under txt in the default data
    // folder.
    EXPECT_TRUE(batch.out.startsWith(
        QStringLiteral("export stores: 2 rows written to %1/txt/Shop").arg(dataFolder())))
        << batch.out.toStdString();

    // --folder names another folder, for both programs alike.
    TempFolder other;
    // The same --folder value makes both programs work in the other folder instead of the one
    // under HOME.
    ASSERT_EQ(run("kelvara-demo-data", {QStringLiteral("--folder"), other.path()}).exitCode, 0);
    const Run elsewhere = run("kelvara", {QStringLiteral("--folder"), other.path(),
                                          QStringLiteral("export"), QStringLiteral("stores")});
    EXPECT_TRUE(elsewhere.out.contains(other.path() + QStringLiteral("/txt/Shop")))
        << elsewhere.out.toStdString() << elsewhere.err.toStdString();
}

// --help prints the usage on stdout with exit 0. An unknown option prints the same usage on stderr
// with exit 2. A bare path is taken as the folder, and any missing parents are created.
TEST_F(InstalledLayoutTest, TheDemoDataProgramsArguments) {
    const QString missing = home.file(QStringLiteral("not/yet/there"));
    struct Case {
        const char* what;
        QStringList arguments;
        int exitCode;
        QString out;
        QString err;
    } cases[] = {
        {"--help",
         {QStringLiteral("--help")},
         0,
         "usage: kelvara-demo-data [[--folder] DIR]\n",
         {}},
        {"a folder that does not exist yet is made", {missing}, 0, missing + u'\n', {}},
        {"an unknown option",
         {QStringLiteral("--bogus")},
         2,
         {},
         "usage: kelvara-demo-data [[--folder] DIR]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Run demo = run("kelvara-demo-data", c.arguments);
        EXPECT_EQ(demo.exitCode, c.exitCode);
        EXPECT_EQ(demo.out, c.out);
        EXPECT_EQ(demo.err, c.err);
    }
    // The txt folder inside the new path shows the demo filled the folder it created and did not
    // just create it.
    EXPECT_TRUE(QFileInfo(missing + QStringLiteral("/txt")).isDir());
}

// As root: the operator's account, after root (or the Firebird server's package) has used the
// embedded engine and so owns its shared lock folder.
TEST_F(InstalledLayoutTest, AnotherUserLaysOutTheDemoDataAndImportsFromIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    // As the engine makes it for the first user of the machine.
    QDir().mkdir(QStringLiteral("/tmp/firebird"));
    // The user's own environment, not the tests' lock folder.
    const ScopedVariable lockFolder("FIREBIRD_LOCK", std::nullopt);
    TempFolder data;
    // Owner rwx plus other r-x lets nobody enter bin and run the programs. data is also handed to
    // nobody below, so the demo can write there.
    for (const QString& folder : {bin.path(), data.path()}) {
        ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner |
                                                      QFile::ExeOwner | QFile::ReadOther |
                                                      QFile::ExeOther));
    }
    ASSERT_EQ(chown(data.path().toLocal8Bit().constData(), uid, gid), 0);
    // setgroups and setgid must come before setuid, because afterwards the process could no longer
    // change them. Exit code 127 keeps a failed switch from running the program as root.
    const auto asNobody = [uid, gid] {
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(127);
    };
    const QString folder = data.path();

    const Run demo = run("kelvara-demo-data", {folder}, asNobody);
    ASSERT_EQ(demo.exitCode, 0) << demo.err.toStdString();
    const Run batch =
        run("kelvara",
            {QStringLiteral("--folder"), folder, QStringLiteral("import"), QStringLiteral("items"),
             QStringLiteral("export"), QStringLiteral("items")},
            asNobody);
    EXPECT_EQ(batch.exitCode, 0) << batch.err.toStdString();
    EXPECT_TRUE(batch.out.startsWith(QStringLiteral("import items: "))) << batch.out.toStdString();
}

// As root, on a small tmpfs: the ERP database does not fit. Nothing is left that a second run
// would take for done, not even the folder the run made.
TEST_F(InstalledLayoutTest, ADemoDataRunThatFailsLeavesNothingBehind) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount a small tmpfs";
    TempFolder disk;
    // 512k is the size limit used here; this test expects the ERP database not to fit in it. If
    // the mount fails, the test skips instead of failing.
    if (mount("tmpfs", disk.path().toLocal8Bit().constData(), "tmpfs", 0, "size=512k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    // Declared after disk, so it is destroyed first and unmounts the tmpfs before the TempFolder
    // cleans up its path.
    const struct Unmount {
        QByteArray path;
        ~Unmount() { umount(path.constData()); }
    } unmount{disk.path().toLocal8Bit()};
    const QString folder = disk.file(QStringLiteral("demo"));
    const struct {
        const char* what;
        QString folder;
    } cases[] = {
        {"in the tmpfs itself", disk.path()},
        {"in a folder the run makes", folder},
        {"once more", folder},
    };
    // Each failing run must leave the tmpfs empty. The third case repeats the second to show that
    // the folder made and then removed by that run does not change how a later run behaves.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Run demo = run("kelvara-demo-data", {c.folder});
        EXPECT_EQ(demo.exitCode, 1);
        EXPECT_TRUE(demo.err.contains(QStringLiteral("No space left on device")))
            << demo.err.toStdString();
        EXPECT_EQ(
            QDir(disk.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
    }
    // What is there already stays, and what fits is added whole.
    ASSERT_EQ(QDir().mkdir(folder), true);
    // An empty erp.fdb that already exists must survive; the size check below shows it was not
    // replaced. The other files fit and are added in full.
    touch(folder + QStringLiteral("/erp.fdb"));
    const Run filled = run("kelvara-demo-data", {folder});
    EXPECT_EQ(filled.exitCode, 0) << filled.err.toStdString();
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{"dblink.udl", "dbxconnections.ini", "dbxdrivers.ini", "erp.fdb",
                           "packing.db", "txt"}));
    EXPECT_EQ(QFileInfo(folder + QStringLiteral("/erp.fdb")).size(), 0);
}

// Argument errors exit with code 2 and start with the reason on stderr. Giving an empty string
// after --folder counts the same as giving no folder.
TEST_F(InstalledLayoutTest, CommandLineOfTheWholeRun) {
    EXPECT_EQ(run("kelvara", {QStringLiteral("--version")}).out,
              QStringLiteral("kelvara " KELVARA_VERSION "\n"));
    struct Case {
        QStringList arguments;
        const char* reason;
    } cases[] = {
        {{QStringLiteral("--folder")}, "kelvara: --folder needs a folder\n"},
        {{QStringLiteral("export"), QStringLiteral("items"), QStringLiteral("--folder"), {}},
         "kelvara: --folder needs a folder\n"},
        {{QStringLiteral("--folder"), QStringLiteral("a"), QStringLiteral("--folder"),
          QStringLiteral("b"), QStringLiteral("export"), QStringLiteral("items")},
         "kelvara: --folder given twice\n"},
    };
    for (const Case& c : cases) {
        const Run wrong = run("kelvara", c.arguments);
        EXPECT_EQ(wrong.exitCode, 2) << c.reason;
        EXPECT_TRUE(wrong.err.startsWith(QString::fromUtf8(c.reason))) << wrong.err.toStdString();
    }
    // Checked after every case has run, so none of the wrong command lines may create the default
    // data folder.
    EXPECT_FALSE(QFileInfo::exists(dataFolder())) << "wrong arguments make no folder";
}

}  // namespace
}  // namespace kelvara::test
