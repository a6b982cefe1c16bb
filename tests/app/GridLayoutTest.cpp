#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QTabWidget>

#include "AppTestSupport.h"
#include "app/DBGrid.h"
#include "app/FrmKelvara.h"

namespace kelvara::test {
namespace {

const char* const kItemsAndOrders =
    "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 10)"
    " INSERT INTO ITEM (YOBIDASHI_CODE, SYO_NAME_1) SELECT x, '台灣高山蘋果' FROM n;"
    "INSERT INTO [order] (update_flag, plu_no) VALUES ('2', '4710000000001');";

// The window at its design size, as it opens.
class GridLayoutTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        window = std::make_unique<TFormKelvara>(folder.path());
        showAndRead(*window);
    }
    DBGrid* showTab(int tab, const char* gridName) {
        child<QTabWidget>(*window, "PageControl1")->setCurrentIndex(tab);
        QCoreApplication::processEvents();
        return child<DBGrid>(*window, gridName);
    }

    ProgramFolder folder{QString::fromUtf8(kItemsAndOrders)};
    std::unique_ptr<TFormKelvara> window;
};

TEST_F(GridLayoutTest, RowsAreAsHighAsTheFontNeedsAndThePageShowsAtLeastFour) {
    DBGrid* grid = showTab(0, "DBGrid1");
    const int fontHeight = grid->fontMetrics().height();
    for (int row = 0; row < grid->model()->rowCount(); ++row) {
        EXPECT_GE(grid->rowHeight(row), fontHeight) << row;
        EXPECT_LE(grid->rowHeight(row), fontHeight + 6) << row;
    }
    EXPECT_GE(grid->viewport()->height() / grid->rowHeight(0), 4)
        << "page " << grid->viewport()->height() << " px, rows " << grid->rowHeight(0) << " px";
}

// Every title whole, in the bold form the current column's title takes; a column's values as
// wide as its declared size, up to a cap that keeps a name column from filling the page.
TEST_F(GridLayoutTest, ColumnsFitTheirBoldTitlesAndTheirDeclaredSizeUpToACap) {
    struct Case {
        int tab;
        const char* grid;
        const char* column;
        int leastCharacters;  // its values' share of the width
        int mostCharacters;   // 0: no more than its title needs
    };
    const Case cases[] = {
        {0, "DBGrid1", "CONVEYOR_SPEED", 0, 0},   // an integer under a long title
        {0, "DBGrid1", "YOBIDASHI_CODE", 11, 0},  // the widest integer
        {0, "DBGrid1", "POS_CODE_1", 20, 24},     // VARCHAR(20)
        {0, "DBGrid1", "SYO_NAME_1", 32, 36},     // VARCHAR(96), at the cap
        {2, "DBGrid3", "update_flag", 1, 0},      // VARCHAR(1): its title decides
        {2, "DBGrid3", "plu_no", 32, 36},         // VARCHAR(50), at the cap
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.column);
        DBGrid* grid = showTab(test.tab, test.grid);
        QHeaderView* titles = grid->horizontalHeader();
        const int column = window->currentTable().fieldIndex(QString::fromLatin1(test.column));
        ASSERT_GE(column, 0);
        QFont bold = titles->font();
        bold.setBold(true);
        const int titleWidth =
            QFontMetrics(bold).horizontalAdvance(QString::fromLatin1(test.column)) +
            2 * titles->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, titles);
        const int digit = grid->fontMetrics().horizontalAdvance(u'0');
        const int width = titles->sectionSize(column);
        EXPECT_GE(width, titleWidth);
        EXPECT_GE(width, test.leastCharacters * digit);
        if (test.mostCharacters > 0) {
            EXPECT_LE(width, std::max(titleWidth, test.mostCharacters * digit));
        }
    }
    // The columns keep their widths as the current cell moves over them.
    DBGrid* grid = showTab(0, "DBGrid1");
    const int speed = window->currentTable().fieldIndex(u"CONVEYOR_SPEED");
    const int before = grid->horizontalHeader()->sectionSize(speed);
    grid->setCurrentIndex(grid->model()->index(0, speed));
    QCoreApplication::processEvents();
    EXPECT_EQ(grid->horizontalHeader()->sectionSize(speed), before);
}

}  // namespace
}  // namespace kelvara::test
