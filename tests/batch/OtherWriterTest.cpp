#include <QProcess>
#include <QThread>

#include "BatchTestSupport.h"

namespace kelvara::test {
namespace {

constexpr int kProducts = 20000;
constexpr int kOrders = 100000;

QString erpProducts() {
    return QStringLiteral(R"(
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = 0;
BEGIN
  WHILE (i < %1) DO BEGIN
    INSERT INTO PRODUCT (PROD_BARCODE, PROD_NAME) VALUES (LPAD(:i + 1, 6, '0'), 'Apple ' || :i);
    i = i + 1;
  END
END^
SET TERM ; ^
)")
        .arg(kProducts);
}

// The packing line's own column in ITEM and in order, which no import writes.
const char* const kLineColumns =
    "ALTER TABLE ITEM ADD COLUMN LINE_COUNT INTEGER DEFAULT 0;"
    "ALTER TABLE [order] ADD COLUMN line_count INTEGER DEFAULT 0;";

// Another program on the packing database: one sqlite3 runs sql again and again, each run a
// transaction of its own with a pause after it (a twentieth of a second unless told), until
// the writer goes or a run fails.
class OtherWriter {
public:
    OtherWriter(const QString& database, const QString& sql,
                const QString& pause = QStringLiteral("0.05")) {
        feeder_.setStandardOutputProcess(&sqlite_);
        sqlite_.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), QStringLiteral("-cmd"),
                                                  QStringLiteral(".timeout 10000"), database});
        feeder_.start(
            QStringLiteral("sh"),
            {QStringLiteral("-c"),
             QStringLiteral("while :; do printf '%s\\n' \"$0\"; sleep \"$1\"; done"), sql, pause});
        sqlite_.waitForStarted();
        feeder_.waitForStarted();
    }
    ~OtherWriter() {
        feeder_.terminate();
        feeder_.waitForFinished(10000);
        sqlite_.closeWriteChannel();
        if (!sqlite_.waitForFinished(10000)) sqlite_.kill();
    }
    OtherWriter(const OtherWriter&) = delete;
    OtherWriter& operator=(const OtherWriter&) = delete;
    bool running() const {
        return sqlite_.state() == QProcess::Running && feeder_.state() == QProcess::Running;
    }

private:
    QProcess sqlite_;
    QProcess feeder_;
};

class OtherWriterTest : public ::testing::Test {
protected:
    QString value(const QString& sql) const { return folder.query(sql).value(0); }
    // kOrders order rows, plu_no 1 upward, as stored.
    void fillOrders() const {
        folder.execute(
            QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
                           "i < %1) INSERT INTO [order] (plu_no, order_qty) SELECT i, 1 FROM n;")
                .arg(kOrders));
        ASSERT_EQ(value(QStringLiteral("select count(*) from [order]")), QString::number(kOrders));
    }
    BatchFolder folder{QString::fromLatin1(kLineColumns), erpProducts()};
};

// The packing line counts in ITEM rows of its own while the night's import runs, again and
// again: every import stores its columns over the rows, the line's counts stay.
TEST_F(OtherWriterTest, AnImportStoresItsColumnsOverRowsAnotherProgramWrites) {
    ASSERT_EQ(runProgram(folder.program(), {"import", "items"}).exitCode, 0);
    const OtherWriter line(folder.database(),
                           QStringLiteral("UPDATE ITEM SET LINE_COUNT = LINE_COUNT + 1, "
                                          "KAKO_TIME = 1 WHERE YOBIDASHI_CODE = "
                                          "abs(random()) % %1 + 1;")
                               .arg(kProducts));
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE(run);
        const BatchRun import = runProgram(folder.program(), {"import", "items"});
        EXPECT_EQ(import.exitCode, 0) << import.err.toStdString();
        EXPECT_EQ(import.out,
                  QStringLiteral("import items: %1 rows written to ITEM\n").arg(kProducts));
    }
    EXPECT_TRUE(line.running());
    EXPECT_NE(value(QStringLiteral("select sum(LINE_COUNT) from ITEM")), u"0");
    EXPECT_EQ(value(QStringLiteral("select count(distinct YOBIDASHI_CODE) || ' ' || count(*) "
                                   "from ITEM")),
              QStringLiteral("%1 %1").arg(kProducts));
}

// The line counts in order rows while the night's clear runs: the clear deletes every row.
TEST_F(OtherWriterTest, ABatchClearDeletesWhatTheTableHoldsWhileAnotherProgramWritesIt) {
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE(run);
        ASSERT_NO_FATAL_FAILURE(fillOrders());
        const OtherWriter line(folder.database(),
                               QStringLiteral("UPDATE [order] SET line_count = line_count + 1 "
                                              "WHERE rowid = (SELECT max(rowid) FROM [order]);"));
        QThread::msleep(100);
        const BatchRun clear = runProgram(folder.program(), {"clear", "orders", "--yes"});
        EXPECT_EQ(clear.exitCode, 0) << clear.err.toStdString();
        EXPECT_EQ(clear.out,
                  QStringLiteral("clear orders: %1 rows deleted from order\n").arg(kOrders));
        EXPECT_EQ(value(QStringLiteral("select count(*) from [order]")), u"0");
    }
}

// The line adds order rows while the night's clear runs, faster than the clear can read the
// table: the clear deletes every row the table holds once it has the write lock, those the line
// added before it too, and says how many.
TEST_F(OtherWriterTest, ABatchClearDeletesTheRowsAnotherProgramAddedBeforeItsLock) {
    ASSERT_NO_FATAL_FAILURE(fillOrders());
    folder.execute(QStringLiteral("CREATE TABLE added (before_clear INTEGER);"));
    BatchRun clear;
    {
        // Each added row is linked to a note of whether the first row, the clear's first
        // delete, was still there when the row came.
        const OtherWriter line(
            folder.database(),
            QStringLiteral(
                "BEGIN; INSERT INTO added (before_clear) SELECT EXISTS (SELECT 1 "
                "FROM [order] WHERE rowid = 1 AND plu_no = 1); INSERT INTO [order] (plu_no, "
                "order_qty) VALUES (-last_insert_rowid(), 1); COMMIT;"),
            QStringLiteral("0.005"));
        QThread::msleep(100);
        clear = runProgram(folder.program(), {"clear", "orders", "--yes"});
        EXPECT_TRUE(line.running());
    }
    EXPECT_EQ(clear.exitCode, 0) << clear.err.toStdString();
    EXPECT_EQ(value(QStringLiteral("select count(*) from [order] where plu_no > 0 or -plu_no in "
                                   "(select rowid from added where before_clear)")),
              u"0");
    const int addedBefore =
        value(QStringLiteral("select count(*) from added where before_clear")).toInt();
    EXPECT_GT(addedBefore, 0);
    EXPECT_EQ(
        clear.out,
        QStringLiteral("clear orders: %1 rows deleted from order\n").arg(kOrders + addedBefore));
}

// Another program holds the write lock for longer than the busy timeout: each step says so,
// naming the packing database, and stores nothing.
TEST_F(OtherWriterTest, AWriteLockHeldPastTheBusyTimeoutIsNamedInTheMessage) {
    ASSERT_EQ(runProgram(folder.program(), {"import", "items"}).exitCode, 0);
    const QString before =
        value(QStringLiteral("select count(*) || ' ' || sum(KAKO_TIME) from ITEM"));
    for (const char* step : {"import items", "clear items"}) {
        SCOPED_TRACE(step);
        // sqlite3 holds BEGIN IMMEDIATE until it is told to commit; it waits out a lock that
        // another connection's last close may still hold.
        QProcess holder;
        holder.start(QStringLiteral("sqlite3"),
                     {QStringLiteral("-cmd"), QStringLiteral(".timeout 10000"), folder.database()});
        ASSERT_TRUE(holder.waitForStarted());
        holder.write("BEGIN IMMEDIATE;\n");
        ASSERT_TRUE(holder.waitForBytesWritten(10000));
        const auto locked = [&] {
            QProcess probe;
            probe.setStandardErrorFile(QProcess::nullDevice());
            probe.start(QStringLiteral("sqlite3"),
                        {folder.database(), QStringLiteral("BEGIN IMMEDIATE; ROLLBACK;")});
            return probe.waitForFinished(10000) && probe.exitCode() != 0;
        };
        for (int tries = 0; !locked() && tries < 500; ++tries) QThread::msleep(20);
        ASSERT_TRUE(locked());
        QStringList arguments = QString::fromLatin1(step).split(u' ');
        if (arguments[0] == u"clear") arguments << QStringLiteral("--yes");
        const BatchRun run = runProgram(folder.program(), arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.startsWith(QStringLiteral("%1: Packing database \"").arg(step)))
            << run.err.toStdString();
        EXPECT_TRUE(run.err.endsWith(
            QStringLiteral("packing.db\": another program is writing it and kept it locked for "
                           "longer than 5 seconds (database is locked); trying again later will "
                           "do. Nothing of this step was stored.\n")))
            << run.err.toStdString();
        holder.write("COMMIT;\n");
        holder.waitForBytesWritten(10000);
        holder.closeWriteChannel();
        EXPECT_TRUE(holder.waitForFinished(10000));
        EXPECT_EQ(value(QStringLiteral("select count(*) || ' ' || sum(KAKO_TIME) from ITEM")),
                  before);
    }
}

}  // namespace
}  // namespace kelvara::test
