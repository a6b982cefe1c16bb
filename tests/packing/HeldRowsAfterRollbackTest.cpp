#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QStringList>

#include "db/packing/PackingConnection.h"
#include "db/packing/PackingDataSet.h"
#include "export/ClearTable.h"
#include "support/ErrorCapture.h"
#include "support/PackingFixture.h"
#include "support/TempFolder.h"

using namespace kelvara;
using test::errorOf;

namespace {

constexpr int kRows = 6;

// After a transaction of posts or deletes failed, the held rows show what the
// table stores, and the next write of one of them goes through.
class HeldRowsAfterRollbackTest : public ::testing::Test {
protected:
    void openOn(const QString& file, const QString& sql) {
        path = file;
        test::createPackingDatabase(path, sql);
        connection.setConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + path);
        dataSet.setCommandText(QStringLiteral("select code, name from pairs"));
        dataSet.open();
    }
    QString sqlite3(const QString& sql) const {
        QProcess process;
        process.start(QStringLiteral("sqlite3"),
                      {QStringLiteral("-cmd"), QStringLiteral(".timeout 5000"), path, sql});
        EXPECT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
    // "code|name" a row, in rowid order.
    std::string stored() const {
        return sqlite3(QStringLiteral("select code || '|' || name from pairs order by rowid"))
            .toStdString();
    }
    // The held rows in the same form, once the row being filled is given up.
    std::string held() {
        dataSet.cancel();
        QStringList rows;
        for (int row = 0; row < dataSet.recordCount(); ++row) {
            rows << dataSet.valueAt(row, 0).toString() + u'|' + dataSet.valueAt(row, 1).toString();
        }
        return rows.join(u'\n').toStdString();
    }
    // Edits the first held row and posts it at once: refused if the held rows
    // were not stored.
    void expectNextEditStored() {
        dataSet.cancel();
        dataSet.first();
        dataSet.edit();
        dataSet.setText(u"name", QStringLiteral("later"));
        EXPECT_EQ(errorOf([&] { dataSet.post(); }), u"<no error>");
        EXPECT_NE(stored().find("|later"), std::string::npos) << stored();
    }

    test::TempFolder folder;
    QString path;
    PackingConnection connection;
    PackingDataSet dataSet{connection};
};

// A small tmpfs of the test's own (root mounts it), unmounted with it, that
// fill() leaves without a free block: a commit that must grow a file on it
// fails as on a full disk.
class SmallDisk {
public:
    SmallDisk() {
        mounted_ =
            geteuid() == 0 && ::mount("tmpfs", mountPoint_.constData(), "tmpfs", 0, "size=1m") == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(mountPoint_.constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    QString file(const QString& name) const { return folder_.file(name); }
    void fill() const {
        QFile filler(fillerPath());
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    void makeRoom() const { ASSERT_TRUE(QFile::remove(fillerPath())); }

private:
    QString fillerPath() const { return folder_.file(QStringLiteral("filler")); }

    test::TempFolder folder_;
    QByteArray mountPoint_ = QFile::encodeName(folder_.path());
    bool mounted_ = false;
};

QString pairsRows() {
    QString sql = QStringLiteral("CREATE TABLE pairs (code INTEGER, name VARCHAR(40));");
    for (int code = 1; code <= kRows; ++code) {
        sql += QStringLiteral("INSERT INTO pairs VALUES (%1, 'old %1');").arg(code);
    }
    return sql;
}

}  // namespace

// A trigger fails the write of code 4 in the middle of a batch: RAISE(ROLLBACK)
// takes the whole transaction back, as SQLite does itself on a full disk or an
// I/O error; RAISE(ABORT) only the one write. The batch commits after every
// write, or only at its end.
TEST_F(HeldRowsAfterRollbackTest, AFailureInTheMiddleOfABatchLeavesTheStoredRowsHeld) {
    enum class Batch { Updates, Inserts, ClearDeletes };
    const struct {
        const char* what;
        Batch batch;
        const char* trigger;
    } kinds[] = {
        {"posts that update", Batch::Updates, "BEFORE UPDATE ON pairs WHEN NEW.code = 4"},
        {"posts that insert", Batch::Inserts, "BEFORE INSERT ON pairs WHEN NEW.code = 14"},
        {"deletes of the clear", Batch::ClearDeletes, "BEFORE DELETE ON pairs WHEN OLD.code = 4"},
    };
    int files = 0;
    for (const auto& kind : kinds) {
        for (const char* raise : {"ROLLBACK", "ABORT"}) {
            for (const int maxOpenMs : {0, 3600 * 1000}) {
                SCOPED_TRACE(QStringLiteral("%1, RAISE(%2), transactions of %3 ms")
                                 .arg(kind.what, raise)
                                 .arg(maxOpenMs)
                                 .toStdString());
                dataSet.close();
                connection.close();
                openOn(
                    folder.file(QStringLiteral("pack%1.db").arg(++files)),
                    pairsRows() + QStringLiteral("CREATE TRIGGER fail %1 BEGIN "
                                                 "SELECT RAISE(%2, 'refused by the trigger'); END;")
                                      .arg(kind.trigger, raise));
                const QString error = errorOf([&] {
                    const PackingDataSet::PostBatch batch(dataSet, maxOpenMs);
                    if (kind.batch == Batch::ClearDeletes) {
                        clearCurrentTable(0, dataSet, [] { return true; });
                    }
                    for (int code = 1; code <= kRows; ++code) {
                        if (kind.batch == Batch::Updates) {
                            dataSet.locate(0, code);
                            dataSet.edit();
                        } else {
                            dataSet.append();
                            dataSet.setInteger(0, 10 + code);
                        }
                        dataSet.setText(1, QStringLiteral("new %1").arg(code));
                        dataSet.post();
                    }
                });
                EXPECT_EQ(error, u"refused by the trigger");
                // The writes of codes 1 to 3 were committed when each committed at
                // once, or when the batch committed what came before the failed write.
                const bool firstThreeStored = maxOpenMs == 0 || QLatin1String(raise) == "ABORT";
                QStringList expected;
                for (int code = 1; code <= kRows; ++code) {
                    const bool done = firstThreeStored && code <= 3;
                    if (kind.batch == Batch::ClearDeletes && done) continue;
                    expected << QStringLiteral("%1|%2 %1")
                                    .arg(code)
                                    .arg(kind.batch == Batch::Updates && done ? "new" : "old");
                }
                for (int code = 1; kind.batch == Batch::Inserts && firstThreeStored && code <= 3;
                     ++code) {
                    expected << QStringLiteral("%1|new %2").arg(10 + code).arg(code);
                }
                EXPECT_EQ(stored(), expected.join(u'\n').toStdString());
                EXPECT_EQ(held(), stored());
                expectNextEditStored();
                EXPECT_EQ(held(), stored());
            }
        }
    }
}

// A real full disk (a small tmpfs, as root): the commit of a batch of posts
// fails; the rows of it are not held, those committed before are; with room
// again the next posts are stored.
TEST_F(HeldRowsAfterRollbackTest, ACommitOnAFullDiskLeavesTheStoredRowsHeld) {
    const SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "needs root, to mount a small tmpfs";
    openOn(disk.file(QStringLiteral("packing.db")), pairsRows());
    disk.fill();
    const QString longName(300, u'長');
    const QString error = errorOf([&] {
        const PackingDataSet::PostBatch batch(dataSet, 3600 * 1000);
        for (int row = 0; row < 2000; ++row) {
            if (row % 2 == 0) {
                dataSet.append();
                dataSet.setInteger(0, 100 + row);
            } else {
                dataSet.moveTo(row % kRows);
                dataSet.edit();
            }
            dataSet.setText(1, longName + QString::number(row));
            dataSet.post();
        }
    });
    EXPECT_TRUE(error.contains(u"database or disk is full")) << error.toStdString();
    EXPECT_EQ(held(), stored());
    EXPECT_EQ(held().find(longName.toStdString()), std::string::npos);
    disk.makeRoom();
    expectNextEditStored();
    dataSet.append();
    dataSet.setInteger(0, 99);
    dataSet.setText(1, QStringLiteral("appended"));
    EXPECT_EQ(errorOf([&] { dataSet.post(); }), u"<no error>");
    EXPECT_EQ(held(), stored());
}

// A new row whose own commit fails on a full disk: it stays the new row, not
// posted, and neither the held rows nor locate know of it; posted again with
// room it is stored once, given up it is gone.
TEST_F(HeldRowsAfterRollbackTest, ANewRowWhoseCommitFailsStaysUnposted) {
    for (const bool postedAgain : {true, false}) {
        SCOPED_TRACE(postedAgain ? "posted again" : "given up");
        const SmallDisk disk;
        if (!disk.mounted()) GTEST_SKIP() << "needs root, to mount a small tmpfs";
        dataSet.close();
        connection.close();
        openOn(disk.file(QStringLiteral("packing.db")), pairsRows());
        ASSERT_TRUE(dataSet.locate(0, kRows));  // the index of codes, made before the post
        disk.fill();
        const QString error = errorOf([&] {
            const PackingDataSet::PostBatch batch(dataSet, 0);
            dataSet.append();
            dataSet.setInteger(0, 50);
            dataSet.setText(1, QStringLiteral("new"));
            dataSet.post();
        });
        EXPECT_TRUE(error.contains(u"database or disk is full")) << error.toStdString();
        EXPECT_EQ(dataSet.state(), DataSetState::Insert);
        EXPECT_EQ(dataSet.value(0).toLongLong(), 50);
        disk.makeRoom();
        if (postedAgain) {
            EXPECT_EQ(errorOf([&] { dataSet.post(); }), u"<no error>");
            EXPECT_EQ(stored().find("50|new"), stored().rfind("50|new")) << stored();
        }
        EXPECT_EQ(held(), stored());
        EXPECT_EQ(dataSet.locate(0, 50), postedAgain);
        if (postedAgain) {
            EXPECT_EQ(dataSet.value(1).toString(), u"new");
        }
        expectNextEditStored();
    }
}

// The last commit of a clear fails on a full disk: every row is back, and one
// of them is the current row, which the next delete deletes.
TEST_F(HeldRowsAfterRollbackTest, AClearWhoseCommitFailsLeavesACurrentRow) {
    for (const ClearRows rows : {ClearRows::AsSeen, ClearRows::AsStored}) {
        SCOPED_TRACE(rows == ClearRows::AsSeen ? "as seen" : "as stored");
        const SmallDisk disk;
        if (!disk.mounted()) GTEST_SKIP() << "needs root, to mount a small tmpfs";
        dataSet.close();
        connection.close();
        openOn(disk.file(QStringLiteral("packing.db")), pairsRows());
        disk.fill();
        const QString error = errorOf([&] {
            clearCurrentTable(
                0, dataSet, [] { return true; }, rows);
        });
        EXPECT_TRUE(error.contains(u"database or disk is full")) << error.toStdString();
        EXPECT_EQ(dataSet.recordCount(), kRows);
        EXPECT_GE(dataSet.currentRow(), 0);
        EXPECT_LT(dataSet.currentRow(), kRows);
        EXPECT_EQ(held(), stored());
        disk.makeRoom();
        const qint64 current = dataSet.value(0).toLongLong();
        EXPECT_EQ(errorOf([&] { dataSet.deleteRow(); }), u"<no error>");
        EXPECT_EQ(held(), stored());
        EXPECT_EQ(stored().find(QStringLiteral("%1|").arg(current).toStdString()),
                  std::string::npos)
            << stored();
        expectNextEditStored();
    }
}

// A delete by rowid of a row another program deleted already deletes nothing: a
// rollback after it does not bring that row back among the held ones.
TEST_F(HeldRowsAfterRollbackTest, ARowAnotherProgramDeletedStaysGoneAfterARollback) {
    openOn(folder.file(QStringLiteral("pack.db")),
           pairsRows() + QStringLiteral("CREATE TRIGGER fail BEFORE DELETE ON pairs WHEN OLD.code "
                                        "= 5 BEGIN SELECT RAISE(ROLLBACK, 'refused'); END;"));
    sqlite3(QStringLiteral("DELETE FROM pairs WHERE code = 3"));
    dataSet.setRowIdentity(PackingDataSet::RowIdentity::ByRowid);
    const QString error = errorOf([&] {
        const PackingDataSet::PostBatch batch(dataSet, 3600 * 1000);
        while (!dataSet.isEmpty()) dataSet.deleteRow();
    });
    dataSet.setRowIdentity(PackingDataSet::RowIdentity::AsHeld);
    EXPECT_EQ(error, u"refused");
    EXPECT_EQ(stored(), "1|old 1\n2|old 2\n4|old 4\n5|old 5\n6|old 6");
    EXPECT_EQ(held(), stored());
    expectNextEditStored();
}
