// The claim an engine of this process holds on an ERP database file while it has the file open,
// named by the lock folder: a folder that is not there yet, one that cannot be had, a database
// path that names no file.

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "BatchTestSupport.h"
#include "ScopedVariable.h"
#include "db/erp/LockFolderClaim.h"
#include "support/ErpFixture.h"
#include "support/TempFolder.h"

namespace kelvara::test {
namespace {

using LockFolderClaimTest = AppTest;

QString refusedText(const QString& database) {
    return QStringLiteral(
               "import stores: The ERP database \"%1\" is open in another kelvara that keeps its "
               "Firebird locks in another folder (another user's, or another FIREBIRD_LOCK); two "
               "such engines would damage the file. End that one first, or reach the database "
               "through its server.\n")
        .arg(database);
}

// The engine makes a missing lock folder when it opens the file; the claim of the first process
// names the folder the later ones find, and two folders that are both missing are still two.
TEST_F(LockFolderClaimTest, AMissingLockFolderIsMadeBeforeItNamesTheClaim) {
    const BatchFolder folder;
    const TempFolder locks;
    const QString missing = locks.file(QStringLiteral("first"));
    const QString otherMissing = locks.file(QStringLiteral("second"));
    const auto withLocks = [](const QString& lockFolder) {
        return [lockFolder](QProcessEnvironment& environment) {
            environment.insert(QStringLiteral("FIREBIRD_LOCK"), lockFolder);
        };
    };

    const ScopedVariable lockVariable("FIREBIRD_LOCK", missing);
    const LockFolderClaim window(folder.erpDatabase());
    const QFileInfo made(missing);
    EXPECT_TRUE(made.isDir());
    EXPECT_EQ(made.permissions() & 0x0077, 0) << "the user's alone, as the engine makes it";

    for (const char* run : {"the first run", "a run after the engine made the folder"}) {
        const BatchRun same =
            runProgram(folder.program(), {"import", "stores"}, {}, withLocks(missing));
        EXPECT_EQ(same.exitCode, 0) << run << ": " << same.err.toStdString();
    }
    const BatchRun other =
        runProgram(folder.program(), {"import", "stores"}, {}, withLocks(otherMissing));
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_EQ(other.err, refusedText(folder.erpDatabase()));
}

TEST_F(LockFolderClaimTest, ALockFolderThatCannotBeMadeIsNamed) {
    const BatchFolder folder;
    const TempFolder locks;
    touch(locks.file(QStringLiteral("plain")));
    const QString unusable = locks.file(QStringLiteral("plain/lock"));
    const BatchRun run = runProgram(
        folder.program(), {"import", "stores"}, {},
        [&](QProcessEnvironment& env) { env.insert(QStringLiteral("FIREBIRD_LOCK"), unusable); });
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, QStringLiteral("import stores: The Firebird lock folder \"%1\" cannot be "
                                      "used: Not a directory. Set FIREBIRD_LOCK to name another, "
                                      "a folder of your own.\n")
                           .arg(unusable));
}

// Opening a named pipe for reading waits for a writer; the run must not wait with it.
TEST_F(LockFolderClaimTest, ADatabasePathNamingAPipeEndsTheRun) {
    const BatchFolder folder;
    const QString pipe = folder.path() + QStringLiteral("/erp-pipe.fdb");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    writeErpConfig(folder.path(), pipe);

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process.setProcessEnvironment(environment);
    process.start(folder.program(), {QStringLiteral("import"), QStringLiteral("stores")});
    ASSERT_TRUE(process.waitForStarted());
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        FAIL() << "the run still waits on the pipe after 30 seconds";
    }
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_TRUE(err.startsWith(QStringLiteral("import stores: "))) << err.toStdString();
}

}  // namespace
}  // namespace kelvara::test
