// One embedded ERP database file read by several processes at once: the window, which keeps its
// connection open after an import, and the nightly batch run on the same folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "BatchTestSupport.h"
#include "db/erp/ErpConnection.h"
#include "db/erp/ErpQuery.h"
#include "support/TempFolder.h"
#include "text/Regional.h"

namespace kelvara::test {
namespace {

const QString kErpRows = QStringLiteral(
    "INSERT INTO CUSTOMER (CUST_ID, CUST_ID2, CUST_NAME) VALUES ('C1', '12', 'North');");

// The folder's ERP database open in this process, as the window holds it after an import.
class OpenErp {
public:
    explicit OpenErp(const QString& folder)
        : connection_(folder), query_(connection_, QStringLiteral("ClientDataSet1"), {}) {
        read();
    }
    QByteArray read() {
        query_.close();
        query_.setCommandText(QStringLiteral("select CUST_NAME from CUSTOMER"));
        query_.open();
        return query_.fieldText(u"CUST_NAME");
    }

private:
    ErpConnection connection_;
    ErpQuery query_;
};

using EmbeddedErpSharingTest = AppTest;

TEST_F(EmbeddedErpSharingTest, TheWindowAndTheBatchModeReadOneEmbeddedErpAtOnce) {
    const BatchFolder folder({}, kErpRows);
    OpenErp window(folder.path());
    QElapsedTimer timer;
    timer.start();
    const BatchRun night = runProgram(folder.program(), {"import", "stores", "export", "stores"});
    const qint64 nightMs = timer.elapsed();
#ifdef KELVARA_FIREBIRD4_CLIENT
    // Firebird 4's library reads its settings while it loads, before the shared mode can be
    // asked for: its engine holds the file alone, and the run says so and what to do.
    EXPECT_EQ(night.exitCode, 1);
    EXPECT_TRUE(night.err.contains(u"Another program holds the ERP database"))
        << night.err.toStdString();
    EXPECT_EQ(window.read(), "North") << "the window's connection still reads";
    return;
#endif
    EXPECT_EQ(night.exitCode, 0) << night.err.toStdString();
    EXPECT_EQ(night.err, QString());
    EXPECT_EQ(folder.query(QStringLiteral("select TENPO_NAME from shop")), QStringList{"North"});
    // Two runs at once besides, as a scheduler and an operator might start them.
    const std::vector<BatchRun> both = runProgramsAtOnce(
        {{folder.program(), {"import", "stores"}}, {folder.program(), {"import", "items"}}});
    for (const BatchRun& run : both) EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(window.read(), "North") << "the window's connection still reads";
    std::printf("a batch run beside an open connection: %lld ms\n",
                static_cast<long long>(nightMs));
}

// Another lock folder (another user's, or another FIREBIRD_LOCK) would share the file without
// the locks that keep the engines apart: it is refused while the file is open here.
TEST_F(EmbeddedErpSharingTest, AnEngineWithAnotherLockFolderIsRefusedWhileTheFileIsOpen) {
    const BatchFolder folder({}, kErpRows);
    const TempFolder otherLocks;
    const auto withOtherLocks = [&](QProcessEnvironment& environment) {
        environment.insert(QStringLiteral("FIREBIRD_LOCK"), otherLocks.path());
    };
    {
        OpenErp window(folder.path());
        const BatchRun refused =
            runProgram(folder.program(), {"import", "stores"}, {}, withOtherLocks);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(
            refused.err,
            QStringLiteral("import stores: The ERP database \"%1\" is open in another kelvara that "
                           "keeps its Firebird locks in another folder (another user's, or another "
                           "FIREBIRD_LOCK); two such engines would damage the file. End that one "
                           "first, or reach the database through its server.\n")
                .arg(folder.erpDatabase()));
        EXPECT_EQ(window.read(), "North");
    }
    const BatchRun alone = runProgram(folder.program(), {"import", "stores"}, {}, withOtherLocks);
    EXPECT_EQ(alone.exitCode, 0) << alone.err.toStdString()
                                 << " the claim goes with the connection";
}

// Whether a claim is held on the file of fd: a lock far past its end, taken by another open file
// description.
bool claimed(int fd) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = off_t(1) << 62;
    probe.l_len = 0;
    EXPECT_EQ(::fcntl(fd, F_OFD_GETLK, &probe), 0);
    return probe.l_type != F_UNLCK;
}

// Whether a descriptor of this process other than fd has the file of fd open.
bool openElsewhere(int fd) {
    struct stat file {};
    EXPECT_EQ(::fstat(fd, &file), 0);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        if (entry.path().filename() == std::to_string(fd)) continue;
        struct stat other {};
        if (::stat(entry.path().c_str(), &other) == 0 && other.st_dev == file.st_dev &&
            other.st_ino == file.st_ino) {
            return true;
        }
    }
    return false;
}

// The window and the batch mode end without closing the connection: the claim must still last
// until the engine here has closed the file, or another lock folder's engine could open it first.
TEST_F(EmbeddedErpSharingTest, TheClaimLastsUntilTheEngineHasClosedTheFile) {
    const BatchFolder folder({}, kErpRows);
    const int watched =
        ::open(QFile::encodeName(folder.erpDatabase()).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(watched, 0);
    auto window = std::make_unique<OpenErp>(folder.path());
    ASSERT_TRUE(claimed(watched));
    ASSERT_TRUE(openElsewhere(watched));
    std::optional<bool> openWhenLetGo;
    std::thread watcher([&] {
        while (claimed(watched)) {
        }
        openWhenLetGo = openElsewhere(watched);
    });
    window.reset();
    watcher.join();
    ::close(watched);
    ASSERT_TRUE(openWhenLetGo.has_value());
    EXPECT_FALSE(*openWhenLetGo) << "the claim went while the engine still had the file open";
}

// A program that keeps to the installed settings holds the file for itself: the message says so.
TEST_F(EmbeddedErpSharingTest, AProgramHoldingTheFileAloneIsNamed) {
    const BatchFolder folder({}, kErpRows);
    QProcess isql;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("FIREBIRD"));
    isql.setProcessEnvironment(environment);
    isql.start(QStringLiteral("isql-fb"), {QStringLiteral("-q"), folder.erpDatabase(),
                                           QStringLiteral("-user"), QStringLiteral("SYSDBA")});
    if (!isql.waitForStarted()) GTEST_SKIP() << "isql-fb is not installed";
    isql.write("select 'attached' from rdb$database;\n");
    QByteArray said;
    while (!said.contains("attached") && isql.waitForReadyRead(30000)) said += isql.readAll();
    ASSERT_TRUE(said.contains("attached")) << said.toStdString();

    const BatchRun refused = runProgram(folder.program(), {"import", "stores"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(
        QStringLiteral(
            " Another program holds the ERP database \"%1\" for itself (an older kelvara, "
            "isql-fb, "
            "or a Firebird server in its Super mode): end it, or reach the database through a "
            "server, and try again.\n")
            .arg(folder.erpDatabase())))
        << refused.err.toStdString();
    isql.closeWriteChannel();
    isql.waitForFinished(30000);
}

}  // namespace
}  // namespace kelvara::test
