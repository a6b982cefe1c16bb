/*
 * Checks the main window built in-process under the AppTest fixture, whose boxTexts() lists the
 * boxes shown. The first tests cover the window's structure: each control's name, class, parent
 * and caption, how the panels stack after a resize, the settings at creation and the focus chain.
 * The rest show the window on folders seeded with kDemoRows and check keyboard walks, the date box
 * and the data link lookup. They also check which table and query each tab opens and which grid
 * holds the data model. The last tests cover start-up without a data link file and an open that
 * fails.
 */
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QDate>
#include <QDir>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <functional>

#include "AppTestSupport.h"
#include "app/DBGrid.h"
#include "app/DBNavigator.h"
#include "app/FrmKelvara.h"
#include "app/MaskEdit.h"
#include "support/FixedClock.h"
#include "text/Regional.h"

namespace kelvara::test {
namespace {

// Three ITEM rows, one shop row and one [order] row, so the tabs' tables are expected to hold 3, 1
// and 1 rows.
const char* const kDemoRows =
    "INSERT INTO ITEM (YOBIDASHI_CODE, SYO_NAME_1) VALUES (1, 'a'), (2, 'b'), (3, 'c');"
    "INSERT INTO shop (TENPO_CODE, TENPO_NAME) VALUES (7, '中山店');"
    "INSERT INTO [order] (plu_no) VALUES ('100001');";

class WindowTest : public AppTest {
protected:
    // Empty when the current table is closed, so a missing or failed open compares as an empty
    // name instead of reading field 0.
    QString firstFieldName(TFormKelvara& window) {
        return window.currentTable().active() ? window.currentTable().field(0).name : QString();
    }
};

TEST_F(WindowTest, ControlsHaveTheirNamesKindsParentsAndCaptions) {
    ProgramFolder folder;
    TFormKelvara window(folder.path());
    showAndRead(window);

    struct Control {
        const char* name;
        const char* kind;
        const char* parent;
        QString caption;
    };
    // Captions are compared only for buttons; the empty captions of the other rows are never
    // checked.
    const Control controls[] = {
        {"Panel1", "QFrame", "FormKelvara", {}},
        {"SpeedButton1", "QToolButton", "Panel1", QStringLiteral("匯入資料")},
        {"SpeedButton2", "QToolButton", "Panel1", QStringLiteral("存成檔案")},
        {"SpeedButton3", "QToolButton", "Panel1", QStringLiteral("清除檔案")},
        {"CheckBox1", "QCheckBox", "Panel1", QStringLiteral("Export Column Title")},
        {"MaskEdit1", "kelvara::MaskEdit", "Panel1", {}},
        {"Panel2", "QFrame", "FormKelvara", {}},
        {"PageControl1", "QTabWidget", "Panel2", {}},
        {"DBGrid1", "kelvara::DBGrid", "TabSheet1", {}},
        {"DBGrid2", "kelvara::DBGrid", "TabSheet2", {}},
        {"DBGrid3", "kelvara::DBGrid", "TabSheet3", {}},
        {"Panel3", "QFrame", "FormKelvara", {}},
        {"DBNavigator1", "kelvara::DBNavigator", "Panel3", {}},
        {"Memo1", "QPlainTextEdit", "Panel3", {}},
        {"ProgressBar1", "QProgressBar", "Panel3", {}},
    };
    for (const Control& c : controls) {
        auto* widget = child<QWidget>(window, c.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_STREQ(widget->metaObject()->className(), c.kind) << c.name;
        // parentWidget is the direct parent, so the grids must sit on their TabSheet pages and not
        // directly on PageControl1.
        EXPECT_EQ(widget->parentWidget()->objectName(), QString::fromLatin1(c.parent)) << c.name;
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            EXPECT_EQ(button->text(), c.caption) << c.name;
        }
    }

    EXPECT_EQ(window.objectName(), QStringLiteral("FormKelvara"));
    // The title is the caption followed by a fixed input path.
    EXPECT_EQ(window.windowTitle(), QStringLiteral("生鮮資料輸出D:\\Orlimba\\Data\\Input"));
    EXPECT_EQ(window.size(), QSize(601, 359));
    EXPECT_EQ(window.font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(window.font().pointSize(), 8);

    auto* pages = child<QTabWidget>(window, "PageControl1");
    const QStringList captions{QStringLiteral("品項"), QStringLiteral("店別"),
                               QStringLiteral("工單")};
    ASSERT_EQ(pages->count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pages->widget(i)->objectName(), QStringLiteral("TabSheet%1").arg(i + 1));
        EXPECT_EQ(pages->tabText(i), captions[i]);
    }
    EXPECT_EQ(pages->currentIndex(), 0);
    EXPECT_EQ(pages->tabPosition(), QTabWidget::North);
}

TEST_F(WindowTest, PanelsStackWithTheirFixedHeightsAndTheTopPanelKeepsItsPlaces) {
    ProgramFolder folder;
    TFormKelvara window(folder.path());
    showAndRead(window);
    // Resizing to 800x600 shows which panel stretches: Panel1 keeps 65 and Panel3 keeps 169, so
    // Panel2 gets 600 - 65 - 169 = 366.
    window.resize(800, 600);
    QCoreApplication::processEvents();

    struct Height {
        const char* name;
        int height;
    };
    for (const Height& h : {Height{"Panel1", 65}, Height{"Panel3", 169}, Height{"DBNavigator1", 25},
                            Height{"ProgressBar1", 17}}) {
        EXPECT_EQ(child<QWidget>(window, h.name)->height(), h.height) << h.name;
    }
    const auto geometry = [&](const char* name) {
        return child<QWidget>(window, name)->geometry();
    };
    EXPECT_EQ(geometry("Panel1"), QRect(0, 0, 800, 65));
    EXPECT_EQ(geometry("Panel2"), QRect(0, 65, 800, 600 - 65 - 169));
    EXPECT_EQ(geometry("Panel3"), QRect(0, 600 - 169, 800, 169));
    // The top panel's controls keep their places after the resize; the check box's width is
    // checked only as a minimum.
    EXPECT_EQ(geometry("SpeedButton1"), QRect(16, 8, 87, 22));
    EXPECT_EQ(geometry("SpeedButton2"), QRect(112, 8, 87, 22));
    EXPECT_EQ(geometry("SpeedButton3"), QRect(208, 8, 77, 22));
    EXPECT_EQ(geometry("CheckBox1").topLeft(), QPoint(312, 16));
    EXPECT_GE(geometry("CheckBox1").width(), 121);
    EXPECT_EQ(geometry("CheckBox1").height(), 17);
    EXPECT_EQ(geometry("MaskEdit1"), QRect(312, 40, 120, 21));
}

TEST_F(WindowTest, SettingsAtStart) {
    ProgramFolder folder;
    TFormKelvara window(folder.path());
    // The speed buttons take no focus, which keeps them out of the Tab walks tested below.
    for (const char* name : {"SpeedButton1", "SpeedButton2", "SpeedButton3"})
        EXPECT_EQ(child<QWidget>(window, name)->focusPolicy(), Qt::NoFocus) << name;
    EXPECT_FALSE(child<QCheckBox>(window, "CheckBox1")->isChecked());
    EXPECT_FALSE(window.exportColumnTitle());
    auto* progress = child<QProgressBar>(window, "ProgressBar1");
    EXPECT_EQ(progress, window.progressBar());
    EXPECT_EQ(progress->minimum(), 0);
    EXPECT_EQ(progress->maximum(), 100);
    EXPECT_EQ(progress->value(), 0);
    EXPECT_TRUE(child<QPlainTextEdit>(window, "Memo1")->toPlainText().isEmpty());
    // The mask and the unchecked box are checked before the window is ever shown.
    EXPECT_EQ(child<MaskEdit>(window, "MaskEdit1")->editMask(), QStringLiteral("!0000/99/99;1;_"));
    EXPECT_FALSE(window.currentTable().active());  // until the window is shown
    EXPECT_EQ(window.erpResult().componentName(), QStringLiteral("ClientDataSet1"));
    EXPECT_EQ(window.custQuery().componentName(), QStringLiteral("SQL_Cust"));
    EXPECT_EQ(window.currentTable().componentName(), QStringLiteral("ADODataSet1"));
}

TEST_F(WindowTest, TabOrder) {
    ProgramFolder folder;
    TFormKelvara window(folder.path());
    const QStringList expected{"CheckBox1", "MaskEdit1", "PageControl1", "DBGrid1",     "DBGrid2",
                               "DBGrid3",   "Memo1",     "DBNavigator1", "ProgressBar1"};
    QStringList chain;
    QWidget* start = child<QWidget>(window, "CheckBox1");
    QWidget* widget = start;
    // Follows the focus chain from CheckBox1 round to itself and keeps only the listed names, so
    // inner widgets such as viewports or tab bars are ignored.
    do {
        if (expected.contains(widget->objectName())) chain << widget->objectName();
        widget = widget->nextInFocusChain();
    } while (widget != start);
    EXPECT_EQ(chain, expected);
}

// Tab and Shift+Tab walk every control that takes the focus, the grid cell by cell, and leave the
// memo as any other control; no key of the walk types into the memo.
TEST_F(WindowTest, TabAndShiftTabWalkTheTabOrderBothWays) {
    ProgramFolder folder(QString::fromUtf8(kDemoRows));
    TFormKelvara window(folder.path());
    showActive(window);
    const QStringList named{"CheckBox1", "MaskEdit1", "PageControl1", "DBGrid1", "Memo1"};
    // Maps the focus widget to its nearest named ancestor, so a grid's cell editor or viewport
    // counts as DBGrid1.
    const auto focusedControl = [&]() -> QString {
        for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
            if (named.contains(w->objectName())) return w->objectName();
        return QStringLiteral("<none>");
    };
    const auto walk = [&](Qt::KeyboardModifiers modifiers) {
        QStringList visited{focusedControl()};
        // Bounded by the cells of the grid and the controls around it.
        const int bound = window.dataSource().rowCount() * window.dataSource().columnCount() + 20;
        for (int presses = 0; presses < bound; ++presses) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
            // Only changes of control are recorded, so many presses inside the grid add a single
            // entry.
            if (focusedControl() != visited.last()) visited << focusedControl();
            if (visited.size() > 1 && visited.last() == visited.first()) break;
        }
        return visited;
    };
    auto* checkBox = child<QWidget>(window, "CheckBox1");
    checkBox->setFocus();
    EXPECT_EQ(walk(Qt::NoModifier), (QStringList{"CheckBox1", "MaskEdit1", "PageControl1",
                                                 "DBGrid1", "Memo1", "CheckBox1"}));
    EXPECT_EQ(walk(Qt::ShiftModifier), (QStringList{"CheckBox1", "Memo1", "DBGrid1", "PageControl1",
                                                    "MaskEdit1", "CheckBox1"}));

    auto* memo = child<QPlainTextEdit>(window, "Memo1");
    memo->setFocus();
    // Ctrl+Tab neither moves the focus out of the memo nor types into it: the x typed afterwards
    // becomes the memo's whole text.
    QTest::keyClick(memo, Qt::Key_Tab, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("x"));
    EXPECT_EQ(memo->toPlainText(), u"x");
    EXPECT_TRUE(boxTexts().isEmpty());
}

// The day of the window's clock, a second before midnight, whenever the test runs.
TEST_F(WindowTest, CreationPutsTodayInTheDateBoxWithTheRegionalSeparator) {
    ProgramFolder folder;
    // The clock is fixed one second before a new year, so the date box must show the clock's day
    // and not the real one.
    const FixedClock clock(QDateTime(QDate(2031, 12, 31), QTime(23, 59, 59)));
    // Each regional separator goes between year, month and day: '-' gives 2031-12-31.
    for (const auto& [separator, today] : {std::pair{u'/', u"2031/12/31"}, {u'-', u"2031-12-31"}}) {
        RegionalSettings regional;
        regional.dateSeparator = separator;
        TFormKelvara window(folder.path(), regional, &clock);
        EXPECT_EQ(window.dateText(), QString::fromUtf16(today));
        EXPECT_EQ(child<MaskEdit>(window, "MaskEdit1")->displayText(), QString::fromUtf16(today));
    }
}

TEST_F(WindowTest, CreationConnectsThroughTheDataLinkInTheProgramsFolder) {
    ProgramFolder folder;
    TempFolder elsewhere;
    const QString workingDirectory = QDir::currentPath();
    // The working directory is moved elsewhere while the window is made, so the data link has to
    // be found through the folder passed in; it is restored straight after.
    QDir::setCurrent(elsewhere.path());
    TFormKelvara window(folder.path());
    QDir::setCurrent(workingDirectory);

    EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join(u'\n').toStdString();
    EXPECT_EQ(window.currentTable().connection().connectionString(),
              QStringLiteral("FILE NAME=") + folder.path() + QStringLiteral("/dblink.udl"));
    EXPECT_TRUE(window.currentTable().connection().connected());
}

TEST_F(WindowTest, ShowingOpensTheItemTable) {
    ProgramFolder folder(QString::fromUtf8(kDemoRows));
    TFormKelvara window(folder.path());
    showAndRead(window);
    // The query text is compared exactly, trailing space included.
    EXPECT_EQ(window.currentTable().commandText(), QStringLiteral("select * from item "));
    EXPECT_EQ(firstFieldName(window), QStringLiteral("YOBIDASHI_CODE"));
    EXPECT_EQ(window.dataSource().rowCount(), 3);
    EXPECT_TRUE(boxTexts().isEmpty());
}

// However large the table, the window is on the screen first and shows the wait cursor while it
// reads the table.
TEST_F(WindowTest, TheWindowIsPaintedBeforeTheItemTableIsReadUnderTheWaitCursor) {
    ProgramFolder folder(QString::fromUtf8(kDemoRows));
    TFormKelvara window(folder.path());
    struct AtFirstPaint {
        bool seen = false;
        bool tableOpen = false;
        bool waitCursor = false;
    } atFirstPaint;
    // Records the state only at the first paint: whether the table was already open and whether
    // the override cursor was the wait cursor. Returning false lets every event through.
    class PaintWatch : public QObject {
    public:
        PaintWatch(TFormKelvara& window, AtFirstPaint& seen) : window_(window), seen_(seen) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint && !seen_.seen) {
                const QCursor* cursor = QApplication::overrideCursor();
                seen_ = {true, window_.currentTable().active(),
                         cursor && cursor->shape() == Qt::WaitCursor};
            }
            return false;
        }

    private:
        TFormKelvara& window_;
        AtFirstPaint& seen_;
    } watch(window, atFirstPaint);
    window.installEventFilter(&watch);
    showAndRead(window);
    EXPECT_TRUE(atFirstPaint.seen);
    // The window was painted before the table opened, under the wait cursor, and the cursor is
    // removed once the three rows are read.
    EXPECT_FALSE(atFirstPaint.tableOpen);
    EXPECT_TRUE(atFirstPaint.waitCursor);
    EXPECT_EQ(window.dataSource().rowCount(), 3);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // A later paint reads nothing again.
    window.currentTable().close();
    // Closing the table and repainting checks that reading is tied to showing, not to every paint.
    window.repaint();
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.currentTable().active());
    EXPECT_TRUE(boxTexts().isEmpty());
}

TEST_F(WindowTest, EachHandlerOpensTheTabsTableWithItsOwnQueryText) {
    ProgramFolder folder(QString::fromUtf8(kDemoRows));
    TFormKelvara window(folder.path());
    showAndRead(window);
    auto* pages = child<QTabWidget>(window, "PageControl1");
    // showOn sets the tab with the widget's signals blocked so that only FormShow reacts, while
    // changeTo lets the tab change run its handler.
    const auto showOn = [&](int tab) {
        const QSignalBlocker quiet(pages);
        pages->setCurrentIndex(tab);
        window.FormShow(&window);
    };
    const auto changeTo = [&](int tab) { pages->setCurrentIndex(tab); };
    struct Case {
        const char* handler;
        std::function<void(int)> run;
        int tab;
        QString commandText;
        QString firstField;
        int rows;
    };
    // The cases run in order, each from the state the previous one left; the change to tab 0
    // queries upper-case ITEM, while showing queries lower-case item.
    const Case cases[] = {
        {"show", showOn, 1, QStringLiteral("select * from shop "), QStringLiteral("TENPO_CODE"), 1},
        {"show", showOn, 0, QStringLiteral("select * from item "), QStringLiteral("YOBIDASHI_CODE"),
         3},
        // Showing on the work orders tab leaves the table as it is.
        {"show", showOn, 2, QStringLiteral("select * from item "), QStringLiteral("YOBIDASHI_CODE"),
         3},
        {"change", changeTo, 1, QStringLiteral("select * from shop "), QStringLiteral("TENPO_CODE"),
         1},
        {"change", changeTo, 2, QStringLiteral("select * from [order] "),
         QStringLiteral("update_flag"), 1},
        {"change", changeTo, 0, QStringLiteral("select * from ITEM "),
         QStringLiteral("YOBIDASHI_CODE"), 3},
    };
    for (const Case& c : cases) {
        c.run(c.tab);
        EXPECT_EQ(window.activeTabIndex(), c.tab);
        EXPECT_EQ(window.currentTable().commandText(), c.commandText) << c.handler << c.tab;
        EXPECT_EQ(firstFieldName(window), c.firstField) << c.handler << c.tab;
        EXPECT_EQ(window.dataSource().rowCount(), c.rows) << c.handler << c.tab;
        // Only the grid on the tab shows the table; the hidden ones let go of it.
        for (int tab = 0; tab < 3; ++tab) {
            const auto* grid = child<DBGrid>(window, tab == 0   ? "DBGrid1"
                                                     : tab == 1 ? "DBGrid2"
                                                                : "DBGrid3");
            // Only the grid on the current tab holds the window's model; the other two hold none.
            EXPECT_EQ(grid->model(), tab == c.tab ? &window.dataSource() : nullptr)
                << c.handler << c.tab << tab;
        }
    }
    EXPECT_TRUE(boxTexts().isEmpty());
}

TEST_F(WindowTest, ClickingTheActiveTabDoesNotReopen) {
    ProgramFolder folder(QString::fromUtf8(kDemoRows));
    TFormKelvara window(folder.path());
    showActive(window);
    auto* pages = child<QTabWidget>(window, "PageControl1");
    QTabBar* bar = pages->tabBar();
    // Clicking tab 0 while it is already current leaves the item query in place; clicking tab 1
    // switches to shop.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
    EXPECT_EQ(window.currentTable().commandText(), QStringLiteral("select * from item "));

    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
    EXPECT_EQ(window.currentTable().commandText(), QStringLiteral("select * from shop "));
}

TEST_F(WindowTest, WithoutADataLinkFileStartUpShowsTwoBoxesAndGoesOn) {
    ProgramFolder folder({}, false);
    TFormKelvara window(folder.path());
    showAndRead(window);

    const QStringList texts = boxTexts();
    // Start-up shows two identical boxes naming dblink.udl, both critical with only OK, and the
    // window still shows with an empty model.
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(texts[0], texts[1]);
    EXPECT_TRUE(texts[0].contains(QStringLiteral("dblink.udl"))) << texts[0].toStdString();
    for (const MessageBox::Shown& shown : MessageBox::shown()) {
        EXPECT_EQ(shown.icon, QMessageBox::Critical);
        EXPECT_EQ(shown.buttons, QMessageBox::Ok);
    }
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.currentTable().active());
    EXPECT_EQ(window.dataSource().rowCount(), 0);
    EXPECT_EQ(window.dataSource().columnCount(), 0);

    auto* pages = child<QTabWidget>(window, "PageControl1");
    // Each tab change tries again and shows the same box, so three changes make five boxes in all.
    for (int tab : {1, 2, 0}) {
        pages->setCurrentIndex(tab);
        EXPECT_EQ(window.activeTabIndex(), tab);
        EXPECT_FALSE(window.currentTable().active());
    }
    EXPECT_EQ(boxTexts(), QStringList(5, texts[0]));
}

TEST_F(WindowTest, AFailedOpenLeavesTheTableClosedUntilALaterTabChange) {
    // Dropping [order] makes only the third tab's open fail.
    ProgramFolder folder(QStringLiteral("DROP TABLE [order];"));
    TFormKelvara window(folder.path());
    showAndRead(window);
    auto* pages = child<QTabWidget>(window, "PageControl1");

    pages->setCurrentIndex(2);
    // One box for the failed open; the table stays closed and the model has no columns.
    EXPECT_EQ(boxTexts().size(), 1);
    EXPECT_EQ(window.activeTabIndex(), 2);
    EXPECT_FALSE(window.currentTable().active());
    EXPECT_EQ(window.dataSource().columnCount(), 0);

    // Changing to tab 1 opens shop without another box.
    pages->setCurrentIndex(1);
    EXPECT_TRUE(window.currentTable().active());
    EXPECT_EQ(boxTexts().size(), 1);
}

}  // namespace
}  // namespace kelvara::test
