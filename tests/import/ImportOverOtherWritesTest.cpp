#include <gtest/gtest.h>

#include <QObject>
#include <QProcess>
#include <optional>

#include "ImportFixture.h"
#include "support/ErrorCapture.h"

namespace kelvara::test {
namespace {

// Products 1 to 5 in the ERP and in ITEM, whose LINE_COUNT is the packing line's own column.
class ImportOverOtherWritesTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixture.emplace();
        QString erp;
        QString packing = QStringLiteral("ALTER TABLE ITEM ADD COLUMN LINE_COUNT INTEGER;");
        for (int code = 1; code <= 5; ++code) {
            erp += QStringLiteral(
                       "INSERT INTO PRODUCT (PROD_BARCODE, PROD_NAME) VALUES ('00000%1', 'P%1');\n")
                       .arg(code);
            packing += QStringLiteral(
                           "INSERT INTO ITEM (YOBIDASHI_CODE, KAKO_TIME, LINE_COUNT) "
                           "VALUES (%1, 1, 0);")
                           .arg(code);
        }
        fixture->erpData(erp);
        fixture->packingData(packing);
        fixture->openTab(0);
    }
    // Runs sql in the sqlite3 program once the import has posted two rows, committed first.
    void otherProgramAfterTwoPosts(const QString& sql) {
        PackingDataSet& table = fixture->table();
        QObject::connect(&table, &PackingDataSet::stateChanged, &listening,
                         [&table, sql, posts = 0](DataSetState state) mutable {
                             if (state != DataSetState::Browse || ++posts != 2) return;
                             table.commitPending();
                             QProcess::execute(
                                 QStringLiteral("sqlite3"),
                                 {QStringLiteral("-cmd"), QStringLiteral(".timeout 5000"),
                                  table.connection().databasePath(), sql});
                         });
    }
    // "code|KAKO_TIME|LINE_COUNT" a row, in rowid order.
    QString stored() const {
        return fixture->stored(QStringLiteral(
            "select YOBIDASHI_CODE, KAKO_TIME, LINE_COUNT from ITEM order by rowid"));
    }

    std::optional<ImportFixture> fixture;
    QObject listening;
};

}  // namespace

// Another program writes ITEM while the import runs. A row that still holds the product located
// takes the import's columns over the other program's; one that no longer does is never written,
// and the import stops there, saying which product and how many rows it stored before.
TEST_F(ImportOverOtherWritesTest, ARowIsWrittenWhileItHoldsTheProductLocated) {
    const QString stopped = QStringLiteral(
        "Row cannot be located for updating. Some values may have been changed since it was last "
        "read (YOBIDASHI_CODE 4: another program deleted the row or put another in its place). "
        "This step stored the 3 rows written before it and nothing after them");
    const struct {
        const char* what;
        const char* otherProgram;
        const char* error;
        const char* stored;
    } cases[] = {
        {"its own column and one of the import's changed",
         "UPDATE ITEM SET LINE_COUNT = 7, KAKO_TIME = 2 WHERE YOBIDASHI_CODE = 4", "",
         "1|9999|0\n2|9999|0\n3|9999|0\n4|9999|7\n5|9999|0"},
        {"the same product put back under its rowid",
         "DELETE FROM ITEM WHERE rowid = 4; INSERT INTO ITEM (rowid, YOBIDASHI_CODE, LINE_COUNT) "
         "VALUES (4, 4, 3)",
         "", "1|9999|0\n2|9999|0\n3|9999|0\n4|9999|3\n5|9999|0"},
        {"deleted", "DELETE FROM ITEM WHERE YOBIDASHI_CODE = 4", "stopped",
         "1|9999|0\n2|9999|0\n3|9999|0\n5|1|0"},
        {"its rowid given to another product",
         "DELETE FROM ITEM WHERE rowid >= 4; INSERT INTO ITEM (YOBIDASHI_CODE, LINE_COUNT) "
         "VALUES (9, 5), (5, 6)",
         "stopped", "1|9999|0\n2|9999|0\n3|9999|0\n9|<null>|5\n5|<null>|6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        otherProgramAfterTwoPosts(QString::fromUtf8(c.otherProgram));
        const QString error = errorOf([&] { fixture->import(0); });
        EXPECT_EQ(error, *c.error ? stopped : QStringLiteral("<no error>"));
        EXPECT_EQ(stored(), QString::fromUtf8(c.stored));
        // The rows held are the stored ones: a hand edit of the row written is not refused.
        PackingDataSet& table = fixture->table();
        table.cancel();
        table.locate(u"YOBIDASHI_CODE", *c.error ? 3 : 4);
        table.edit();
        table.setInteger(u"KAKO_DATE", 55);
        EXPECT_EQ(errorOf([&] { table.post(); }), u"<no error>");
    }
}

}  // namespace kelvara::test
