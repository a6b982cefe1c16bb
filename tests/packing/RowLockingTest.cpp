#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include "db/packing/PackingConnection.h"
#include "db/packing/PackingDataSet.h"
#include "db/packing/StoredRowCheck.h"
#include "export/ClearTable.h"
#include "support/ErrorCapture.h"
#include "support/PackingFixture.h"
#include "support/TempFolder.h"

using namespace kelvara;
using test::errorOf;

namespace {

// Rows 1 to 3 by rowid; the table has no INTEGER PRIMARY KEY, so rowids are reused and VACUUM
// renumbers them, as in the packing tables.
const QString kPairs = QStringLiteral(
    "CREATE TABLE pairs (code INTEGER, name VARCHAR(20), note VARCHAR(10) COLLATE NOCASE);"
    "INSERT INTO pairs VALUES (1, 'one', 'a'), (2, 'two', 'b'), (2, 'second two', 'c');");

class RowLockingTest : public ::testing::Test {
protected:
    void SetUp() override { openOnNewFile(); }
    // The data set on a packing file of its own holding kPairs.
    void openOnNewFile() {
        dataSet.close();
        connection.close();
        path = folder.file(QStringLiteral("pack%1.db").arg(++files));
        test::createPackingDatabase(path, kPairs);
        connection.setConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + path);
        dataSet.setCommandText(QStringLiteral("select * from pairs"));
        dataSet.open();
    }
    // Runs sql in the sqlite3 program, another process on the same file.
    void sqlite3(const QString& sql) const {
        QProcess process;
        process.start(QStringLiteral("sqlite3"),
                      {QStringLiteral("-cmd"), QStringLiteral(".timeout 5000"), path, sql});
        ASSERT_TRUE(process.waitForFinished(30000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }
    // Every row as stored, in rowid order: "code|name|note", with the rowid in front when asked.
    QString stored(bool withRowids = true) const {
        QProcess process;
        process.start(QStringLiteral("sqlite3"),
                      {path, QStringLiteral("select %1 code || '|' || name || '|' || "
                                            "ifnull(note, '<null>') from pairs order by rowid")
                                 .arg(withRowids ? "rowid || ':' ||" : "")});
        process.waitForFinished(30000);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
    // The rows the data set holds, in the form of stored(false).
    QString held() const {
        QStringList rows;
        for (int row = 0; row < dataSet.recordCount(); ++row) {
            QStringList values;
            for (int field = 0; field < 3; ++field) {
                const QVariant value = dataSet.valueAt(row, field);
                values << (value.isNull() ? QStringLiteral("<null>") : value.toString());
            }
            rows << values.join(u'|');
        }
        return rows.join(u'\n');
    }

    test::TempFolder folder;
    QString path;
    PackingConnection connection;
    PackingDataSet dataSet{connection};
    int files = 0;
};

const QString kNotLocated = rowNotLocatedMessage();

}  // namespace

// Row 1 of the data set is rowid 2, (2, two, b). Whatever another program did to it, a post or
// a delete of it stores nothing and says so; a row stored as held is written.
TEST_F(RowLockingTest, APostOrDeleteOfARowNotStoredAsReadChangesNothing) {
    const struct {
        const char* what;
        const char* otherProgram;
        bool located;
    } cases[] = {
        {"the cell changed", "UPDATE pairs SET name='theirs' WHERE rowid=2", false},
        {"another cell changed", "UPDATE pairs SET note='z' WHERE rowid=2", false},
        {"a letter's case, in a column that ignores it", "UPDATE pairs SET note='B' WHERE rowid=2",
         false},
        {"a value made null", "UPDATE pairs SET note=NULL WHERE rowid=2", false},
        {"deleted", "DELETE FROM pairs WHERE rowid=2", false},
        {"rowids reused after a clear",
         "DELETE FROM pairs; INSERT INTO pairs VALUES (2, 'second two', 'c'), (1, 'one', 'a'),"
         " (2, 'two', 'b')",
         false},
        {"renumbered by VACUUM", "DELETE FROM pairs WHERE rowid=1; VACUUM", false},
        {"another row changed", "UPDATE pairs SET name='other' WHERE rowid=3", true},
        {"rewritten with its own values", "UPDATE pairs SET name=name", true},
        {"replaced by a row of the same values",
         "DELETE FROM pairs WHERE rowid=2; INSERT INTO pairs (rowid, code, name, note)"
         " VALUES (2, 2, 'two', 'b')",
         true},
    };
    for (const bool deleting : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (deleting ? ", delete" : ", post"));
            openOnNewFile();
            sqlite3(QString::fromUtf8(c.otherProgram));
            const QString before = stored();
            dataSet.moveTo(1);
            const QString error = errorOf([&] {
                if (deleting) {
                    dataSet.deleteRow();
                } else {
                    dataSet.edit();
                    dataSet.setText(u"name", QStringLiteral("mine"));
                    dataSet.post();
                }
            });
            if (!c.located) {
                EXPECT_EQ(error, kNotLocated);
                EXPECT_EQ(stored(), before);
                // The operator's values stay for him to see until he cancels them.
                if (!deleting) {
                    EXPECT_EQ(dataSet.value(1).toString(), u"mine");
                }
                dataSet.cancel();
                dataSet.refresh();
                EXPECT_EQ(held(), stored(false));
            } else {
                EXPECT_EQ(error, u"<no error>");
                EXPECT_NE(stored(), before);
            }
            // Nothing of the failed write is left open: the next one is stored at once.
            dataSet.first();
            dataSet.edit();
            dataSet.setText(u"note", QStringLiteral("next"));
            EXPECT_EQ(errorOf([&] { dataSet.post(); }), u"<no error>");
            EXPECT_TRUE(stored().contains(u"|next")) << stored().toStdString();
            dataSet.close();
        }
    }
}

// Rows posted with values of every kind, into columns of every affinity, hold what the table
// stored of them: once another program has written, each is still found as held.
TEST_F(RowLockingTest, RowsPostedWithEveryKindOfValueAreFoundAsHeldAfterAnotherWrite) {
    sqlite3(QStringLiteral(
        "CREATE TABLE kinds (i INTEGER, r REAL, n NUMERIC, t VARCHAR(10), u, b BLOB, d DATETIME,"
        " c TEXT COLLATE NOCASE, unset INTEGER DEFAULT 7)"));
    dataSet.close();
    dataSet.setCommandText(QStringLiteral("select * from kinds"));
    dataSet.open();
    const QList<QVariantList> rows = {
        {qint64(1), 1.5, QStringLiteral("12"), qint64(12), qint64(5), QByteArray("\0x", 2),
         QStringLiteral("2024-05-01T10:00:00"), QStringLiteral("Mixed")},
        {QStringLiteral(" 2 "), qint64(3), 2.0, 2.5, 2.5, QStringLiteral("text"), QVariant(),
         QStringLiteral("")},
        {QVariant(), QStringLiteral("1e3"), QStringLiteral("1.50"), QString(), QStringLiteral("u"),
         QByteArray(), QVariant(), QStringLiteral("台北")},
    };
    for (const QVariantList& values : rows) {
        dataSet.append();
        for (int field = 0; field < values.size(); ++field) dataSet.setValue(field, values[field]);
        dataSet.post();
    }
    // Text set as UTF-16 and as code page text, and an integer into a text column.
    dataSet.append();
    dataSet.setText(u"t", QStringLiteral("寬"));
    dataSet.setAnsiText(u"c", QByteArray("\xa5\x78"));
    dataSet.setInteger(u"u", 100001);
    dataSet.setFloat(u"i", 4.0);
    dataSet.post();
    sqlite3(QStringLiteral("UPDATE pairs SET note='other'"));
    ASSERT_NE(dataSet.rowsDataVersion(), connection.dataVersion());
    for (int row = 0; row < dataSet.recordCount(); ++row) {
        SCOPED_TRACE(row);
        dataSet.moveTo(row);
        dataSet.edit();
        dataSet.setInteger(u"unset", row);
        EXPECT_EQ(errorOf([&] { dataSet.post(); }), u"<no error>");
    }
    while (!dataSet.isEmpty()) ASSERT_EQ(errorOf([&] { dataSet.deleteRow(); }), u"<no error>");
}

// A text set as UTF-16 is compared as the post stored it, even where it is no valid UTF-16: a lone
// surrogate, stored as its replacement character, is found as held, not taken for another
// program's change.
TEST_F(RowLockingTest, ATextWithALoneSurrogateIsFoundAsHeldAfterAnotherWrite) {
    dataSet.first();  // (1, one, a)
    dataSet.edit();
    dataSet.setText(u"name", QStringLiteral("one") + QChar(0xD800));
    dataSet.post();
    sqlite3(QStringLiteral("UPDATE pairs SET note='other' WHERE code=2"));
    ASSERT_NE(dataSet.rowsDataVersion(), connection.dataVersion());
    dataSet.edit();
    dataSet.setText(u"note", QStringLiteral("d"));
    EXPECT_EQ(errorOf([&] { dataSet.post(); }), u"<no error>");
    EXPECT_EQ(errorOf([&] { dataSet.deleteRow(); }), u"<no error>");
}

// The row shown stays the current one through a refresh, however the rows before it changed;
// where it went away, the position stays.
TEST_F(RowLockingTest, RefreshKeepsTheCurrentRowWhereTheTableStillHoldsIt) {
    const struct {
        const char* otherProgram;
        int currentBefore;
        int currentAfter;
        const char* currentName;
    } cases[] = {
        {"DELETE FROM pairs WHERE rowid < 3", 2, 0, "second two"},
        {"DELETE FROM pairs WHERE rowid = 1", 1, 0, "two"},
        {"INSERT INTO pairs (rowid, code, name) VALUES (0, 0, 'zero')", 0, 1, "one"},
        {"DELETE FROM pairs WHERE rowid = 2", 1, 1, "second two"},
        {"UPDATE pairs SET name = 'changed' WHERE rowid = 3", 2, 2, "changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.otherProgram);
        openOnNewFile();
        dataSet.moveTo(c.currentBefore);
        sqlite3(QString::fromUtf8(c.otherProgram));
        dataSet.refresh();
        EXPECT_EQ(dataSet.currentRow(), c.currentAfter);
        EXPECT_EQ(dataSet.value(1).toString(), QString::fromUtf8(c.currentName));
        EXPECT_EQ(held(), stored(false));
    }
}

// The clear command deletes the rows stored as held and stops at the first that is not, with
// the rows after it left in the table; when nothing changed, every row goes.
TEST_F(RowLockingTest, TheClearStopsAtTheFirstRowNotStoredAsRead) {
    const struct {
        const char* otherProgram;
        const char* error;
        const char* left;
    } cases[] = {
        {"DELETE FROM pairs; INSERT INTO pairs VALUES (2, 'two', 'b'), (1, 'one', 'a')",
         " (row 1 of 3). Nothing of this step was stored", "1:2|two|b\n2:1|one|a"},
        {"UPDATE pairs SET name='theirs' WHERE rowid=3",
         " (row 1 of 1). This step stored the 2 rows deleted before it and nothing "
         "after them",
         "3:2|theirs|c"},
        {"INSERT INTO pairs VALUES (9, 'not read', 'd')", "", "4:9|not read|d"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.otherProgram);
        openOnNewFile();
        if (*c.otherProgram) sqlite3(QString::fromUtf8(c.otherProgram));
        const QString error = errorOf([&] { clearCurrentTable(0, dataSet, [] { return true; }); });
        // The row is named, and what was deleted before it.
        EXPECT_EQ(error.toStdString(), (*c.error ? kNotLocated + QString::fromUtf8(c.error)
                                                 : QStringLiteral("<no error>"))
                                           .toStdString());
        EXPECT_EQ(stored(), QString::fromUtf8(c.left));
    }
}
