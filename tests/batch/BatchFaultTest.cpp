// The batch run under the faults of an unattended night: stop signals at any moment, an ERP
// server that freezes or never answers. The tests' loopback server is never stopped: a relay of
// the test's own stands in front of it and is frozen instead.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <functional>
#include <memory>

#include "BatchTestSupport.h"
#include "support/ErpFixture.h"
#include "support/SilentPort.h"
#include "text/Regional.h"

namespace kelvara::test {
namespace {

// Generous: the bounds of the program are seconds, a loaded machine is slow.
constexpr int kEndMs = 60000;

// Products enough that an import over the server is still running when the test acts; indexed
// as an ERP keeps them, so that the first rows come at once rather than after a sort.
const char* const kManyProducts = R"(
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = 0;
BEGIN
  WHILE (i < 200000) DO BEGIN
    INSERT INTO PRODUCT (PROD_BARCODE, PROD_NAME) VALUES (LPAD(:i + 1, 6, '0'), 'Apple ' || :i);
    i = i + 1;
  END
END^
SET TERM ; ^
CREATE INDEX PRODUCT_BARCODE ON PRODUCT (PROD_BARCODE);
)";
constexpr int kProducts = 200000;

// Order lines enough that the work-order import over the server is still running when the test
// acts, one product each, for customers whose store numbers are looked up at every line.
const char* const kManyOrderLines = R"(
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = 0;
BEGIN
  WHILE (i < 100000) DO BEGIN
    INSERT INTO ORDER_SUB (MASTERBILLID, PROD_BARCODE, SALE_PRICE, QTY, ITEM_COUNT)
        VALUES ('B' || MOD(:i, 1000), LPAD(:i + 1, 6, '0'), 10, 1, 1);
    i = i + 1;
  END
  i = 0;
  WHILE (i < 1000) DO BEGIN
    INSERT INTO CUSTOMER (CUST_ID, CUST_ID2) VALUES ('C' || :i, :i);
    INSERT INTO ORDER_MASTER (MASTERBILLID, CUST_ID, FR_DATE, PROJ_ID)
        VALUES ('B' || :i, 'C' || :i, '2024-05-01', 'C02');
    i = i + 1;
  END
END^
SET TERM ; ^
CREATE INDEX CUSTOMER_ID ON CUSTOMER (CUST_ID);
)";
constexpr int kOrderLines = 100000;

void sendSignal(qint64 pid, int signal) { ASSERT_EQ(::kill(pid_t(pid), signal), 0); }

// kelvara_test_relay as a child process, relaying to the loopback server or answering nothing.
class Relay {
public:
    explicit Relay(const QString& mode) {
        process_.start(QStringLiteral(KELVARA_TEST_RELAY), {mode});
        if (!process_.waitForReadyRead(kEndMs)) throw std::runtime_error("relay did not start");
        port_ = process_.readLine().trimmed().toInt();
    }
    ~Relay() {
        ::kill(pid_t(process_.processId()), SIGCONT);
        process_.kill();
        process_.waitForFinished(kEndMs);
    }
    int port() const { return port_; }
    qint64 pid() const { return process_.processId(); }
    bool waitForConnection() {
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(kEndMs)) return false;
        }
        return process_.readLine() == "accepted\n";
    }

private:
    QProcess process_;
    int port_ = 0;
};

// The program started in the background, the way a scheduler starts it.
class StartedProgram {
public:
    StartedProgram(const QString& program, const QStringList& arguments,
                   bool windowPlatform = false, const std::function<void()>& inChild = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
            environment.remove(QString::fromLatin1(name));
        }
        if (windowPlatform) {
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        }
        process_.setProcessEnvironment(environment);
        if (inChild) process_.setChildProcessModifier(inChild);
        process_.start(program, arguments);
        process_.waitForStarted(kEndMs);
    }
    ~StartedProgram() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(kEndMs);
        }
    }
    qint64 pid() const { return process_.processId(); }
    // Once a wait has seen the end, waitForFinished answers false again.
    bool running() {
        return process_.state() != QProcess::NotRunning && !process_.waitForFinished(0);
    }

    // Throws unless the program ended by itself, not killed by a signal.
    BatchRun end() {
        if (running() && !process_.waitForFinished(kEndMs)) {
            throw std::runtime_error("the program hangs");
        }
        if (process_.exitStatus() != QProcess::NormalExit) {
            throw std::runtime_error("the program crashed");
        }
        return {process_.exitCode(), QString::fromUtf8(process_.readAllStandardOutput()),
                QString::fromUtf8(process_.readAllStandardError())};
    }

    // Whether the program is held by SIGSTOP (/proc/PID/stat, state T).
    bool stopped() const {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid()));
        if (!stat.open(QIODevice::ReadOnly)) return false;
        const QByteArray fields = stat.readAll();
        return fields.mid(fields.lastIndexOf(')') + 2, 1) == "T";
    }

    // What the program waits in, as the kernel names it (/proc/PID/wchan).
    QByteArray waitsIn() const {
        QFile wchan(QStringLiteral("/proc/%1/wchan").arg(pid()));
        return wchan.open(QIODevice::ReadOnly) ? wchan.readAll() : QByteArray();
    }

    // Whether the program has its own handler of the signal yet (/proc/PID/status, SigCgt).
    bool catches(int signal) const { return inSignalMask("SigCgt:", signal); }
    // Whether it holds the signal back or has its handler (SigBlk, SigCgt).
    bool holdsOrCatches(int signal) const {
        return inSignalMask("SigBlk:", signal) || inSignalMask("SigCgt:", signal);
    }

private:
    bool inSignalMask(const char* field, int signal) const {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid()));
        if (!status.open(QIODevice::ReadOnly)) return false;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith(field)) {
                return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
            }
        }
        return false;
    }

    QProcess process_;
};

// Read while the program writes: a moment when the file is locked is waited out.
int rowCount(const BatchFolder& folder, const char* table) {
    for (QDeadlineTimer deadline(kEndMs);; QThread::msleep(20)) {
        try {
            const QStringList values =
                folder.query(QStringLiteral("select count(*) from %1").arg(QLatin1String(table)));
            if (!values.isEmpty()) return values[0].toInt();
        } catch (const std::runtime_error&) {
            if (deadline.hasExpired()) throw;
        }
    }
}

// Waits until the program has stored rows into table, or has ended.
template <class Condition>
bool waitFor(StartedProgram& program, Condition condition) {
    for (QDeadlineTimer deadline(kEndMs); !deadline.hasExpired(); QThread::msleep(20)) {
        if (condition()) return true;
        if (!program.running()) return false;
    }
    return false;
}

class BatchFaultTest : public AppTest {
protected:
    // The folder's ERP database reached through the loopback server, by way of a relay.
    void throughServer(BatchFolder& folder, const Relay& relay) {
        shareWithServer(folder.erpDatabase());
        writeErpConfig(
            folder.path(),
            QStringLiteral("127.0.0.1/%1:%2").arg(relay.port()).arg(folder.erpDatabase()),
            loopbackServerPassword());
    }
};

// A listener that accepts the connection and never answers: the limit ends the wait.
TEST_F(BatchFaultTest, AServerThatNeverAnswersEndsTheStepAtTheTimeout) {
    BatchFolder folder(QStringLiteral("INSERT INTO ITEM (YOBIDASHI_CODE) VALUES (1);"));
    Relay silent(QStringLiteral("--silent"));
    writeErpConfig(folder.path(), QStringLiteral("127.0.0.1/%1:/srv/erp.fdb").arg(silent.port()));
    StartedProgram program(folder.program(), {"--erp-timeout", "2", "import", "items"});
    const BatchRun run = program.end();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              QStringLiteral("import items: ERP server did not answer within 2 seconds.\n"));
    EXPECT_EQ(rowCount(folder, "ITEM"), 1);
}

// A stop signal while the connection waits for a server that never answers.
TEST_F(BatchFaultTest, AStopSignalEndsTheWaitForAServerThatNeverAnswers) {
    BatchFolder folder;
    Relay silent(QStringLiteral("--silent"));
    writeErpConfig(folder.path(), QStringLiteral("127.0.0.1/%1:/srv/erp.fdb").arg(silent.port()));
    StartedProgram program(folder.program(), {"import", "stores"});
    ASSERT_TRUE(silent.waitForConnection());
    sendSignal(program.pid(), SIGTERM);
    const BatchRun run = program.end();
    EXPECT_EQ(run.exitCode, 143);
    EXPECT_EQ(run.err, QStringLiteral("import stores: Interrupted by SIGTERM.\n"));
}

// A host that takes no connection: the connect is one more wait for the server, bounded alike,
// not by the kernel's retries of two minutes and more.
TEST_F(BatchFaultTest, AConnectToAHostThatTakesNoConnectionEndsTheStepAtTheTimeout) {
    BatchFolder folder(QStringLiteral("INSERT INTO ITEM (YOBIDASHI_CODE) VALUES (1);"));
    const SilentPort silent;
    writeErpConfig(folder.path(), QStringLiteral("127.0.0.1/%1:/srv/erp.fdb").arg(silent.port()));
    QElapsedTimer clock;
    clock.start();
    StartedProgram program(folder.program(), {"--erp-timeout", "2", "import", "items"});
    const BatchRun run = program.end();
    std::printf("ended after %lld ms\n", static_cast<long long>(clock.elapsed()));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              QStringLiteral("import items: ERP server did not answer within 2 seconds.\n"));
    EXPECT_EQ(rowCount(folder, "ITEM"), 1);
}

// A stop signal from the program's first instruction on, as a scheduler stopping a unit just
// started sends it: the run's usual end, never the signal's default action. The host takes no
// connection, so only the signal ends the run, wherever it finds it.
TEST_F(BatchFaultTest, AStopSignalAtOnceAfterStartEndsTheRunWithItsLine) {
    BatchFolder folder;
    const SilentPort silent;
    writeErpConfig(folder.path(), QStringLiteral("127.0.0.1/%1:/srv/erp.fdb").arg(silent.port()));
    const struct {
        int signal;
        int exitCode;
        const char* err;
    } kinds[] = {{SIGTERM, 143, "import stores: Interrupted by SIGTERM.\n"},
                 {SIGINT, 130, "import stores: Interrupted by SIGINT.\n"}};
    constexpr int kRuns = 60;
    int killedBySignal = 0;
    int beforeTheHandlers = 0;  // runs signalled before the program had its handlers
    for (int run = 0; run < kRuns; ++run) {
        const auto& kind = kinds[run % 4 == 3 ? 1 : 0];
        // At once, then later within the first tenth of a second.
        const int delayUs = (run % 20) * 5000;
        SCOPED_TRACE(QStringLiteral("run %1, signal %2 after %3 us")
                         .arg(run)
                         .arg(kind.signal)
                         .arg(delayUs)
                         .toStdString());
        StartedProgram program(folder.program(), {"import", "stores"});
        // The program's own code holds the signals back from its first instruction; before it
        // the loader maps the libraries, where no program can take a signal.
        for (QDeadlineTimer deadline(kEndMs); !program.holdsOrCatches(kind.signal);) {
            ASSERT_FALSE(deadline.hasExpired());
        }
        if (delayUs > 0) QThread::usleep(delayUs);
        if (!program.catches(kind.signal)) ++beforeTheHandlers;
        sendSignal(program.pid(), kind.signal);
        try {
            const BatchRun ended = program.end();
            EXPECT_EQ(ended.exitCode, kind.exitCode);
            EXPECT_EQ(ended.err, QString::fromLatin1(kind.err));
        } catch (const std::runtime_error& error) {
            ++killedBySignal;
            ADD_FAILURE() << error.what();
        }
    }
    std::printf(
        "%d of %d runs signalled before the handlers were installed, %d ended by the "
        "signal's default action\n",
        beforeTheHandlers, kRuns, killedBySignal);
    EXPECT_GT(beforeTheHandlers, 0) << "no run was signalled early enough to tell";
}

// The server freezes in the middle of the fetch: the rows posted before it stay stored.
// The limit leaves room for the server's first answer, as below.
TEST_F(BatchFaultTest, AServerFrozenDuringTheFetchEndsTheStepAtTheTimeout) {
    if (!loopbackServerWanted()) GTEST_SKIP() << "set KELVARA_TEST_FIREBIRD=1";
    BatchFolder folder({}, QString::fromUtf8(kManyProducts));
    Relay relay(QString::number(loopbackServerPort()));
    throughServer(folder, relay);
    StartedProgram program(folder.program(), {"import", "items", "--erp-timeout", "10"});
    if (!waitFor(program, [&] { return rowCount(folder, "ITEM") > 0; })) {
        const BatchRun ended = program.end();
        FAIL() << "ended before it stored a row: " << ended.exitCode << " "
               << ended.err.toStdString();
    }
    sendSignal(relay.pid(), SIGSTOP);
    const BatchRun run = program.end();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              QStringLiteral("import items: ERP server did not answer within 10 seconds.\n"));
    const int stored = rowCount(folder, "ITEM");
    EXPECT_GT(stored, 0);
    EXPECT_LT(stored, kProducts);
    EXPECT_EQ(folder.query(QStringLiteral("select max(YOBIDASHI_CODE) from ITEM")).value(0),
              QString::number(stored))
        << "the rows stored are the first ones of the result, each whole";
}

// The work orders come with their store numbers in the rows the server sends: a server frozen
// under them ends the step as under any other call, the rows before stored, each with its store
// number.
// The limit leaves room for the server's first answer, which on a loaded machine can take more
// than two seconds.
TEST_F(BatchFaultTest, AServerFrozenUnderTheWorkOrdersEndsTheStepAtTheTimeoutOrASignal) {
    if (!loopbackServerWanted()) GTEST_SKIP() << "set KELVARA_TEST_FIREBIRD=1";
    const struct {
        const char* what;
        int signal;  // 0: none, the timeout ends the step
        int exitCode;
        QString err;
    } cases[] = {
        {"the timeout", 0, 1, "import orders: ERP server did not answer within 10 seconds.\n"},
        {"SIGTERM", SIGTERM, 143, "import orders: Interrupted by SIGTERM.\n"},
    };
    BatchFolder folder({}, QString::fromUtf8(kManyOrderLines));
    const QString date = formatDateBoxDate(QDate(2024, 5, 1), RegionalSettings::fromSystem());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Relay relay(QString::number(loopbackServerPort()));
        throughServer(folder, relay);
        StartedProgram program(folder.program(),
                               {"import", "orders", "--date", date, "--erp-timeout", "10"});
        ASSERT_TRUE(waitFor(program, [&] { return rowCount(folder, "[order]") > 0; }))
            << (program.running() ? std::string("no rows yet") : program.end().err.toStdString());
        sendSignal(relay.pid(), SIGSTOP);
        if (c.signal != 0) sendSignal(program.pid(), c.signal);
        const BatchRun run = program.end();
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.err, c.err);
        const QStringList stored =
            folder
                .query(QStringLiteral("select count(*) || '|' || max(plu_no) || '|' || "
                                      "sum(store_no = (cast(plu_no as integer) - 1) % 1000) "
                                      "from [order]"))
                .value(0)
                .split(u'|');
        const int rows = stored.value(0).toInt();
        EXPECT_GT(rows, 0);
        EXPECT_LT(rows, kOrderLines);
        EXPECT_EQ(stored.value(1), QStringLiteral("%1").arg(rows, 6, 10, QLatin1Char('0')))
            << "the rows stored are the first ones of the result";
        EXPECT_EQ(stored.value(2).toInt(), rows) << "each with its own store number";
        const BatchRun clear = runProgram(folder.program(), {"clear", "orders", "--yes"});
        ASSERT_EQ(clear.exitCode, 0) << clear.err.toStdString();
    }
}

// SIGTERM as systemd stops a unit, SIGINT as Ctrl+C: while rows flow, and while the server is
// frozen under a fetch that would wait for the full default limit.
TEST_F(BatchFaultTest, AStopSignalEndsTheImportAndKeepsWhatWasPosted) {
    if (!loopbackServerWanted()) GTEST_SKIP() << "set KELVARA_TEST_FIREBIRD=1";
    struct Case {
        const char* what;
        int signal;
        bool frozen;
        int exitCode;
        QString err;
    };
    const Case cases[] = {
        {"SIGTERM while rows flow", SIGTERM, false, 143, "import items: Interrupted by SIGTERM.\n"},
        {"SIGINT while rows flow", SIGINT, false, 130, "import items: Interrupted by SIGINT.\n"},
        {"SIGTERM in a frozen fetch", SIGTERM, true, 143,
         "import items: Interrupted by SIGTERM.\n"},
    };
    BatchFolder folder({}, QString::fromUtf8(kManyProducts));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Relay relay(QString::number(loopbackServerPort()));
        throughServer(folder, relay);
        StartedProgram program(folder.program(), {"import", "items"});
        ASSERT_TRUE(waitFor(program, [&] { return rowCount(folder, "ITEM") > 0; }));
        if (c.frozen) sendSignal(relay.pid(), SIGSTOP);
        sendSignal(program.pid(), c.signal);
        const BatchRun run = program.end();
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, QString());
        const int stored = rowCount(folder, "ITEM");
        EXPECT_GT(stored, 0);
        EXPECT_LT(stored, kProducts);
        const BatchRun clear = runProgram(folder.program(), {"clear", "items", "--yes"});
        ASSERT_EQ(clear.exitCode, 0) << clear.err.toStdString();
    }
}

// The clear deletes row by row: a stop signal ends it between two rows. The clear is held
// (SIGSTOP) while the signal is sent, since on a quiet machine it ends before a test could act.
TEST_F(BatchFaultTest, AStopSignalEndsTheClearAndKeepsWhatWasDeleted) {
    BatchFolder folder(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500000) "
        "INSERT INTO ITEM (YOBIDASHI_CODE) SELECT i FROM n;"));
    StartedProgram program(folder.program(), {"clear", "items", "--yes"});
    ASSERT_TRUE(waitFor(program, [&] { return rowCount(folder, "ITEM") < 500000; }));
    sendSignal(program.pid(), SIGSTOP);
    for (QDeadlineTimer deadline(kEndMs); !program.stopped(); QThread::msleep(5)) {
        ASSERT_FALSE(deadline.hasExpired()) << "the program was not held";
    }
    ASSERT_GT(rowCount(folder, "ITEM"), 0) << "the clear ended before it was held";
    sendSignal(program.pid(), SIGTERM);
    sendSignal(program.pid(), SIGCONT);
    const BatchRun run = program.end();
    EXPECT_EQ(run.exitCode, 143);
    EXPECT_EQ(run.err, QStringLiteral("clear items: Interrupted by SIGTERM.\n"));
    EXPECT_GT(rowCount(folder, "ITEM"), 0);
}

// The window closes on SIGTERM as on its close button: a normal end.
TEST_F(BatchFaultTest, SigtermClosesTheWindow) {
    BatchFolder folder;
    StartedProgram window(folder.program(), {}, true);
    ASSERT_TRUE(waitFor(window, [&] { return window.catches(SIGTERM); }));
    sendSignal(window.pid(), SIGTERM);
    const BatchRun run = window.end();
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
}

// The error box of a start without a data link file waits for the operator: the signal refuses
// it, and the process ends as the close button would end it.
TEST_F(BatchFaultTest, SigtermEndsTheWindowWhileAnErrorBoxWaits) {
    BatchFolder folder;
    ASSERT_TRUE(QFile::remove(folder.path() + QStringLiteral("/dblink.udl")));
    StartedProgram window(folder.program(), {"--folder", folder.path()}, true);
    ASSERT_TRUE(waitFor(window, [&] { return window.catches(SIGTERM); }));
    sendSignal(window.pid(), SIGTERM);
    const BatchRun run = window.end();
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
}

// Standard output on a pipe: one the reader has stopped reading (full), or one the reader has
// gone from.
class StdoutPipe {
public:
    enum class Reader { StoppedReading, Gone };
    explicit StdoutPipe(Reader reader) {
        if (::pipe2(ends_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        if (reader == Reader::Gone) {
            ::close(ends_[0]);
            ends_[0] = -1;
            return;
        }
        ::fcntl(ends_[1], F_SETPIPE_SZ, 4096);
        ::fcntl(ends_[1], F_SETFL, O_NONBLOCK);
        const char chunk[512] = {};
        while (::write(ends_[1], chunk, sizeof chunk) > 0) {
        }
        ::fcntl(ends_[1], F_SETFL, 0);
    }
    ~StdoutPipe() {
        for (const int end : ends_) {
            if (end >= 0) ::close(end);
        }
    }
    StdoutPipe(const StdoutPipe&) = delete;
    StdoutPipe& operator=(const StdoutPipe&) = delete;

    std::function<void()> asStdout() const {
        return [end = ends_[1]] { ::dup2(end, STDOUT_FILENO); };
    }

private:
    int ends_[2] = {-1, -1};
};

// A write the signal handlers restart waits as long as the reader does not read: the stop
// signal ends it all the same.
TEST_F(BatchFaultTest, AStopSignalEndsAWriteToAPipeNobodyReads) {
    BatchFolder folder;
    const struct {
        int signal;
        int exitCode;
        const char* err;
    } cases[] = {{SIGTERM, 143, "export stores: Interrupted by SIGTERM.\n"},
                 {SIGINT, 130, "export stores: Interrupted by SIGINT.\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        const StdoutPipe full(StdoutPipe::Reader::StoppedReading);
        StartedProgram program(folder.program(), {"export", "stores", "export", "stores"}, false,
                               full.asStdout());
        ASSERT_TRUE(waitFor(program, [&] { return program.waitsIn().endsWith("pipe_write"); }));
        sendSignal(program.pid(), c.signal);
        const BatchRun run = program.end();
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.err, QString::fromLatin1(c.err));
    }
}

// As under "kelvara ... | head -1": the lines are lost, the steps are not.
TEST_F(BatchFaultTest, StepsGoOnWhenStandardOutputsReaderIsGone) {
    const struct {
        const char* what;
        bool txtFolder;
        int exitCode;
        QString err;
    } cases[] = {
        {"every step done", true, 0, {}},
        {"the export failing", false, 1, QStringLiteral("export stores: Cannot create file")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BatchFolder folder({}, QStringLiteral("INSERT INTO CUSTOMER (CUST_ID, CUST_ID2, CUST_NAME)"
                                              " VALUES ('C1', '12', 'North');"));
        if (!c.txtFolder) QDir(folder.path() + QStringLiteral("/txt")).removeRecursively();
        const StdoutPipe gone(StdoutPipe::Reader::Gone);
        StartedProgram program(folder.program(), {"import", "stores", "export", "stores"}, false,
                               gone.asStdout());
        const BatchRun run = program.end();
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_TRUE(run.err.startsWith(c.err)) << run.err.toStdString();
        EXPECT_EQ(rowCount(folder, "shop"), 1) << "the step after the first line ran";
        EXPECT_EQ(folder.exportFiles().size(), c.txtFolder ? 1 : 0);
    }
}

}  // namespace
}  // namespace kelvara::test
