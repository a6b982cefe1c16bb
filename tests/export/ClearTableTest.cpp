/*
 * Tests clearCurrentTable, which asks a confirmation callback and, on yes, deletes every row of
 * the table on the given tab, returning the number deleted. Each test seeds three rows in each of
 * three tables, one per tab. It then counts what is stored through a separate sqlite3 connection,
 * so the data set's own view is checked apart from the file. The answer helper supplies the reply
 * and counts how often it was asked. This shows the question comes once per clear, even when no
 * valid tab is active.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "ExportFixture.h"
#include "export/ClearTable.h"
#include "export/TextExport.h"

namespace kelvara::test {
namespace {

// [order] is bracketed because ORDER is an SQL keyword.
const QString kRows = QStringLiteral(
    "INSERT INTO ITEM (YOBIDASHI_CODE) VALUES (1), (2), (3);"
    "INSERT INTO shop (TENPO_CODE) VALUES (1), (2), (3);"
    "INSERT INTO [order] (store_no) VALUES (1), (2), (3);");

// Indexed by tab: 0 is ITEM, 1 is shop, 2 is [order].
const char* const kTables[] = {"ITEM", "shop", "[order]"};

class ClearTableTest : public ExportFixture {
protected:
    // The table as stored, read through a connection of its own.
    int storedRows(const char* tableName) const {
        // A second connection sees only what was written to the file, not what the data set holds
        // in memory.
        sqlite3* db = nullptr;
        sqlite3_open(connection.databasePath().toUtf8().constData(), &db);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, QByteArray("SELECT count(*) FROM ") + tableName, -1, &statement,
                           nullptr);
        // -1 marks a failed prepare or step, for instance a missing table.
        const int count =
            sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return count;
    }
    // Answers the confirmation and counts how often it was asked.
    std::function<bool()> answer(bool yes) {
        // The lambda captures this, so it must not outlive the fixture.
        return [this, yes] {
            ++asked;
            return yes;
        };
    }
    int asked = 0;
};

TEST_F(ClearTableTest, OnlyYesEmptiesTheTableOfEachTab) {
    for (int tab = 0; tab < 3; ++tab) {
        for (const bool yes : {false, true}) {
            SCOPED_TRACE(testing::Message() << "tab " << tab << (yes ? " yes" : " no"));
            openTable(kRows, QStringLiteral("SELECT * FROM ") + kTables[tab]);
            asked = 0;
            // Yes deletes all three rows and returns 3; no deletes nothing and returns 0. The
            // question is asked once either way.
            EXPECT_EQ(clearCurrentTable(tab, table, answer(yes)), yes ? 3 : 0);
            EXPECT_EQ(asked, 1);
            EXPECT_EQ(table.recordCount(), yes ? 0 : 3);
            EXPECT_TRUE(table.active());
            for (int other = 0; other < 3; ++other) {
                // Only the current tab's table is emptied; the other two keep their three rows
                // each.
                EXPECT_EQ(storedRows(kTables[other]), yes && other == tab ? 0 : 3);
            }
        }
    }
}

TEST_F(ClearTableTest, NoActiveTabOrAClosedTableDeletesNothingAndRaisesNothing) {
    // Tab -1 and tab 3 lie outside the three tabs: the question is still asked once, but nothing
    // is deleted.
    for (const int tab : {-1, 3}) {
        openTable(kRows, QStringLiteral("SELECT * FROM ITEM"));
        asked = 0;
        EXPECT_EQ(clearCurrentTable(tab, table, answer(true)), 0);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(storedRows("ITEM"), 3);
    }
    // On a closed table the call returns 0 without raising, and the table stays closed.
    table.close();
    EXPECT_EQ(clearCurrentTable(0, table, answer(true)), 0);
    EXPECT_EQ(storedRows("ITEM"), 3);
    EXPECT_FALSE(table.active());
}

TEST_F(ClearTableTest, AnUnsavedNewRowIsDiscardedAndNotCounted) {
    openTable(kRows, QStringLiteral("SELECT * FROM shop"));
    // A new row with a value set, pending at row 1, is cancelled rather than saved, so only the
    // three stored rows are counted and deleted.
    table.moveTo(1);
    table.insert();
    table.setInteger(u"TENPO_CODE", 9);
    EXPECT_EQ(clearCurrentTable(1, table, answer(true)), 3);
    EXPECT_EQ(storedRows("shop"), 0);
    EXPECT_EQ(table.state(), DataSetState::Browse);
}

TEST_F(ClearTableTest, ARefusedDeleteKeepsWhatWasDeletedBeforeIt) {
    // The trigger aborts only the delete of code 3. The two rows deleted before it stay deleted,
    // leaving one row both stored and in the data set.
    openTable(kRows + QStringLiteral("CREATE TRIGGER keep BEFORE DELETE ON shop"
                                     " WHEN old.TENPO_CODE = 3 BEGIN SELECT RAISE(ABORT, 'kept');"
                                     " END;"),
              QStringLiteral("SELECT * FROM shop"));
    // The trigger's RAISE text becomes the error message unchanged.
    EXPECT_EQ(errorOf([&] { clearCurrentTable(1, table, answer(true)); }), QStringLiteral("kept"));
    EXPECT_EQ(storedRows("shop"), 1);
    EXPECT_EQ(table.recordCount(), 1);
}

TEST_F(ClearTableTest, AnExportAfterAClearIsEmptyOrTheHeaderAlone) {
    const struct {
        bool withHeader;
        QByteArray expected;
    } cases[] = {
        {false, ""},
        {true,
         "TENPO_CODE,HAISO_ROOT,TENPO_JUN,ROSEN_NUMBER,FORMAT_NUMBER,TENPO_NAME,SEISAN_JUN,"
         "SEISAN_BLOCK\r\n"},
    };
    for (const auto& c : cases) {
        openTable(kRows, QStringLiteral("SELECT * FROM shop"));
        // After the clear, the export writes nothing, or only the header line ended by CR LF.
        ASSERT_EQ(clearCurrentTable(1, table, answer(true)), 3);
        const QString path =
            exportCurrentTable(1, table, c.withHeader, progress, folder.path(), clock, {});
        EXPECT_EQ(readFile(path), c.expected);
    }
}

}  // namespace
}  // namespace kelvara::test
