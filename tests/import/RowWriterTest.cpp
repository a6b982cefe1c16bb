/*
 * Checks that RowWriter puts each value into the column it names, even when a later row sets its
 * columns in another order, leaves one out or adds one. Each case empties the shop table, reopens
 * it and writes its rows with a new writer. Every row follows the same order: append(),
 * startRow(), the setInteger() calls, then post(). The table is then read back and compared as
 * text. A last test checks that naming an unknown column on a later row fails with an error that
 * names that column.
 */
#include <gtest/gtest.h>

#include <QStringList>
#include <utility>
#include <vector>

#include "ImportFixture.h"
#include "erp/ErpTestSupport.h"
#include "import/RowWriter.h"

using namespace kelvara;

namespace {

// ImportFixture supplies table(), packingData(), openTab(), stored() and import(), so each test
// uses those rather than setting up a database itself.
class RowWriterTest : public ::testing::Test, protected test::ImportFixture {};

using Cells = std::vector<std::pair<QString, qint64>>;  // column and value, in the order set

// One scenario: a label shown by SCOPED_TRACE, the rows to write with their cells in the order
// they are set, and the expected dump of the three columns.
struct OrderCase {
    const char* what;
    std::vector<Cells> rows;
    QString stored;  // TENPO_CODE|HAISO_ROOT|TENPO_JUN of each row
};

}  // namespace

// A row may set its columns in another order than the row before, or leave one out: each value
// still goes into the column named.
TEST_F(RowWriterTest, EachValueGoesIntoTheColumnNamed) {
    const OrderCase cases[] = {
        {"the other way round",
         {{{"TENPO_CODE", 2}, {"HAISO_ROOT", 22}}, {{"HAISO_ROOT", 33}, {"TENPO_CODE", 3}}},
         "2|22|<null>\n3|33|<null>"},
        {"one left out",
         {{{"TENPO_CODE", 2}, {"HAISO_ROOT", 22}, {"TENPO_JUN", 7}},
          {{"TENPO_CODE", 3}, {"TENPO_JUN", 8}}},
         "2|22|7\n3|<null>|8"},
        {"one more than before",
         {{{"TENPO_CODE", 2}}, {{"TENPO_CODE", 3}, {"TENPO_JUN", 8}}, {{"TENPO_CODE", 4}}},
         "2|<null>|<null>\n3|<null>|8\n4|<null>|<null>"},
        {"back to the first order",
         {{{"TENPO_CODE", 2}, {"HAISO_ROOT", 22}},
          {{"HAISO_ROOT", 33}, {"TENPO_CODE", 3}},
          {{"TENPO_CODE", 4}, {"HAISO_ROOT", 44}}},
         "2|22|<null>\n3|33|<null>\n4|44|<null>"},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The table is closed before the DELETE and reopened after it, so each case starts on an
        // empty shop table.
        table().close();
        packingData(QStringLiteral("DELETE FROM shop;"));
        openTab(1);
        // A new writer for each case, so nothing set in one case's rows carries over into the next
        // case.
        RowWriter writer(table());
        for (const Cells& cells : c.rows) {
            table().append();
            // startRow() comes after append() and before any cell of that row is set.
            writer.startRow();
            for (const auto& [column, value] : cells) writer.setInteger(column, value);
            table().post();
        }
        EXPECT_EQ(stored(QStringLiteral(
                      "select TENPO_CODE, HAISO_ROOT, TENPO_JUN from shop order by rowid")),
                  c.stored);
    }
}

// The first row sets only TENPO_CODE and succeeds. The error must come from the second row's
// lookup of a name the table does not have, and its text must carry that name.
TEST_F(RowWriterTest, AColumnMissingOnALaterRowFailsByItsName) {
    packingData();
    openTab(1);
    RowWriter writer(table());
    table().append();
    writer.startRow();
    writer.setInteger(u"TENPO_CODE", 2);
    table().post();
    table().append();
    writer.startRow();
    EXPECT_TRUE(test::errorOf([&] {
                    writer.setInteger(u"NO_SUCH", 3);
                }).contains(QStringLiteral("Field 'NO_SUCH' not found")));
}
