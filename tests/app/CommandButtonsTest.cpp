/*
 * Drives the window's three command buttons on each of its three tabs: SpeedButton1 imports from
 * the configured ERP database, SpeedButton2 exports the active table to a text file, and
 * SpeedButton3 clears it after a question. The tests check the files written, the rows left in the
 * program's database, the boxes recorded and the state of the grid and progress bar. Each fixture
 * seeds a folder with kRows, builds the window on it with a fixed clock, and adds a txt subfolder.
 * A test answers the clear question by calling MessageBox::setNextAnswer before the click, and
 * reads boxes through boxTexts or MessageBox::shown.
 */
#include <sqlite3.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

#include "AppTestSupport.h"
#include "app/DBGrid.h"
#include "app/FrmKelvara.h"
#include "app/MaskEdit.h"
#include "support/ControlText.h"
#include "support/ErpFixture.h"
#include "support/FixedClock.h"

using namespace Qt::StringLiterals;

namespace kelvara::test {
namespace {

const char* const kRows =
    "INSERT INTO ITEM (YOBIDASHI_CODE, SYO_NAME_1) VALUES (1, 'a'), (2, '蘋果');"
    "INSERT INTO shop (TENPO_CODE, TENPO_NAME) VALUES (7, '中山店');"
    "INSERT INTO [order] (plu_no, order_qty) VALUES ('100001', 12.5);";

class CommandButtonsTest : public AppTest {
protected:
    // The window takes the fixed clock, so every export name carries the suffix 20240305140709.
    // The txt folder made here is the export target; one test removes it again to get the creation
    // error.
    CommandButtonsTest() : window(folder.path(), RegionalSettings::fromSystem(), &clock) {
        showAndRead(window);
        QDir(folder.path()).mkdir(QStringLiteral("txt"));
    }
    void selectTab(int tab) { child<QTabWidget>(window, "PageControl1")->setCurrentIndex(tab); }
    void click(const char* button) {
        QTest::mouseClick(child<QToolButton>(window, button), Qt::LeftButton);
    }
    // A file that cannot be opened reads as "<missing>", so a failed export shows up in the
    // comparison, and counting line breaks in it gives 0.
    QByteArray exported(const QString& name) {
        QFile file(folder.path() + QStringLiteral("/txt/") + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // The grids, the navigator and the bar follow once control is back in the event loop.
    static void settle() {
        for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
    }
    // Each tab shows one of DBGrid1 to DBGrid3; the first visible one is the active tab's, and
    // nullptr comes back when none is shown.
    DBGrid* visibleGrid() {
        for (const char* name : {"DBGrid1", "DBGrid2", "DBGrid3"})
            if (auto* grid = child<DBGrid>(window, name); grid->isVisible()) return grid;
        return nullptr;
    }
    // Types into a cell of the visible grid as a person does, leaving the editor open.
    void typeInto(int row, const char* column, const QString& text) {
        DBGrid* grid = visibleGrid();
        grid->setFocus();
        grid->setCurrentIndex(window.dataSource().index(
            row, window.currentTable().fieldIndex(QString::fromLatin1(column))));
        settle();
        // The first key goes to the grid, which opens the cell editor with it; the rest go to
        // whatever has focus then, the editor. The text must be non-empty and its first character
        // Latin-1.
        QTest::keyClick(grid, text.at(0).toLatin1());
        QTest::keyClicks(QApplication::focusWidget(), text.mid(1));
        settle();
        // A focused QLineEdit after the keys shows that the editor is still open and the value not
        // yet left.
        ASSERT_NE(qobject_cast<QLineEdit*>(QApplication::focusWidget()), nullptr);
    }
    QStringList itemNames() const {
        // Ordering by rowid gives the rows in insertion order, so seeded rows come before imported
        // ones.
        return folder.query(QStringLiteral("select SYO_NAME_1 from ITEM order by rowid"));
    }

    // Declared before window because members initialize in declaration order, and the window's
    // initializer reads folder.path() and &clock.
    ProgramFolder folder{QString::fromUtf8(kRows)};
    FixedClock clock{QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9))};
    TFormKelvara window;
};

TEST_F(CommandButtonsTest, SaveWritesTheActiveTabsTableIntoTheFallbackFolder) {
    // Without CheckBox1 the item file holds one CRLF-ended line per row, two here, and the bar's
    // maximum is the row count. With CheckBox1 checked, the shop file starts with a header naming
    // every column, and null columns are written as nothing between commas.
    click("SpeedButton2");
    EXPECT_EQ(exported(QStringLiteral("Item20240305140709.TXT")).count("\r\n"), 2);
    EXPECT_EQ(child<QProgressBar>(window, "ProgressBar1")->maximum(), 2);

    selectTab(1);
    child<QCheckBox>(window, "CheckBox1")->setChecked(true);
    click("SpeedButton2");
    // The name column is compared as raw bytes.
    EXPECT_EQ(exported(QStringLiteral("Shop20240305140709.TXT")),
              QByteArray("TENPO_CODE,HAISO_ROOT,TENPO_JUN,ROSEN_NUMBER,FORMAT_NUMBER,TENPO_NAME,"
                         "SEISAN_JUN,SEISAN_BLOCK\r\n7,,,,,\xA4\xA4\xA4\x73\xA9\xB1,,\r\n"));
    EXPECT_TRUE(boxTexts().isEmpty());
}

TEST_F(CommandButtonsTest, SaveWithoutTheFallbackFolderShowsTheCreationError) {
    // With txt removed, the save reports the file it could not create under the folder's absolute
    // path, and it does not create the folder.
    QDir(folder.path()).rmdir(QStringLiteral("txt"));
    click("SpeedButton2");
    ASSERT_EQ(boxTexts().size(), 1);
    EXPECT_TRUE(boxTexts()[0].startsWith(
        QStringLiteral("Cannot create file \"%1/txt/Item20240305140709.TXT\". ")
            .arg(QDir(folder.path()).absolutePath())))
        << boxTexts()[0].toStdString();
    EXPECT_FALSE(QDir(folder.path() + QStringLiteral("/txt")).exists());
}

// On each tab the clear is refused twice, so a question that follows a refusal is checked too.
// Each refusal must leave the row count unchanged. A Yes empties both the table and the grid's
// model and adds no box after the question.
TEST_F(CommandButtonsTest, ClearDeletesOnlyOnYesOnEveryTab) {
    struct Case {
        int tab;
        const char* table;
    };
    for (const Case& c : {Case{0, "ITEM"}, Case{1, "shop"}, Case{2, "[order]"}}) {
        selectTab(c.tab);
        const QString count = QStringLiteral("select count(*) from %1").arg(QLatin1String(c.table));
        const QString before = folder.query(count).value(0);
        for (int refusals = 0; refusals < 2; ++refusals) {
            MessageBox::clearShown();
            MessageBox::setNextAnswer(QMessageBox::No);
            click("SpeedButton3");
            ASSERT_EQ(MessageBox::shown().size(), 1);
            const MessageBox::Shown& box = MessageBox::shown()[0];
            EXPECT_EQ(box.title, u"Confirm");
            EXPECT_EQ(box.text, u"確定刪除所有資料. now?");
            EXPECT_EQ(box.icon, QMessageBox::Question);
            EXPECT_EQ(box.buttons, QMessageBox::Yes | QMessageBox::No);
            EXPECT_EQ(folder.query(count).value(0), before) << c.table;
        }
        MessageBox::clearShown();
        MessageBox::setNextAnswer(QMessageBox::Yes);
        click("SpeedButton3");
        EXPECT_EQ(MessageBox::shown().size(), 1) << "no message after the clear";
        EXPECT_EQ(folder.query(count).value(0), u"0") << c.table;
        EXPECT_EQ(window.dataSource().rowCount(), 0);
    }

    // An export after a clear writes the header alone.
    child<QCheckBox>(window, "CheckBox1")->setChecked(true);
    click("SpeedButton2");
    EXPECT_EQ(exported(QStringLiteral("Order20240305140709.TXT")).count("\r\n"), 1);
}

TEST_F(CommandButtonsTest, ImportFillsTheActiveTabsTableFromTheErpDatabase) {
    // The item import trims the leading blanks of a product name and stores it in full-width form.
    // Barcode 000002 lands on existing code 2 and replaces its name, which is already wide, so row
    // 2 reads the same afterward. The store import takes CUST_ID2 '12' as the new store code.
    const QString erp = createErpDatabase(
        folder.path(), QStringLiteral("erp"),
        QStringLiteral(
            "INSERT INTO PRODUCT (PROD_BARCODE, PROD_NAME) VALUES ('100001', '  Apple 2kg');"
            "INSERT INTO PRODUCT (PROD_BARCODE, PROD_NAME) VALUES ('000002', '蘋果');"
            "INSERT INTO CUSTOMER (CUST_ID, CUST_ID2, CUST_NAME) VALUES ('C1', '12', '中山店');"
            "INSERT INTO ORDER_MASTER (MASTERBILLID, CUST_ID, FR_DATE, PROJ_ID) "
            "VALUES (1, 'C1', '2024-03-05', 'C02');"
            "INSERT INTO ORDER_SUB (MASTERBILLID, PROD_BARCODE, SALE_PRICE, QTY, ITEM_COUNT) "
            "VALUES (1, '100001', 35, 3, 0);"));
    writeErpConfig(folder.path(), erp);
    auto* memo = child<QPlainTextEdit>(window, "Memo1");
    click("SpeedButton1");
    EXPECT_EQ(folder.query(QStringLiteral("select YOBIDASHI_CODE || ' ' || SYO_NAME_1 from ITEM "
                                          "order by rowid")),
              (QStringList{u"1 a"_s, u"2 蘋果"_s, u"100001 Ａｐｐｌｅ　２ｋｇ"_s}));
    EXPECT_EQ(window.dataSource().rowCount(), 3);  // the grid follows the posted rows

    selectTab(1);
    click("SpeedButton1");
    EXPECT_EQ(folder.query(QStringLiteral("select TENPO_CODE || ' ' || TENPO_NAME from shop")),
              (QStringList{u"7 中山店"_s, u"12 中山店"_s}));

    selectTab(2);
    auto* date = child<MaskEdit>(window, "MaskEdit1");
    // The date in MaskEdit1 picks the order master by FR_DATE. The seeded order row reads back as
    // an empty string because its route_no and store_no are null, and || with a null gives null.
    date->setText(QStringLiteral("2024/03/05"));
    click("SpeedButton1");
    EXPECT_EQ(folder.query(QStringLiteral("select plu_no || ' ' || route_no || ' ' || store_no || "
                                          "' ' || order_qty from [order] order by rowid")),
              (QStringList{QString(), u"100001 05 12 3.0"_s}));
    // After a good import the memo stays empty, the bar is back at 0 and no box is shown.
    EXPECT_TRUE(memo->toPlainText().isEmpty());
    EXPECT_EQ(child<QProgressBar>(window, "ProgressBar1")->value(), 0);
    EXPECT_TRUE(boxTexts().isEmpty());
}

TEST_F(CommandButtonsTest, ImportFailureShowsTheServersTextAndStoresNothing) {
    // A database path that does not exist makes the import fail. The box must name the file, and
    // the ITEM table keeps its two seeded rows.
    writeErpConfig(folder.path(), folder.path() + QStringLiteral("/missing.fdb"));
    click("SpeedButton1");
    ASSERT_EQ(boxTexts().size(), 1);
    EXPECT_TRUE(boxTexts()[0].contains(u"missing.fdb")) << boxTexts()[0].toStdString();
    EXPECT_FALSE(boxTexts()[0].contains(u"masterkey"));
    EXPECT_EQ(folder.query(QStringLiteral("select count(*) from ITEM")).value(0), u"2");
}

// Texts from outside, the ERP server's exception and a trigger's, are shown with their control
// characters escaped; the box's own line breaks stay.
TEST_F(CommandButtonsTest, ImportFailuresShowTheControlCharactersOfOutsideTextsEscaped) {
    // The ERP database is built to raise an exception carrying control characters. A trigger
    // written straight into the program's database raises one as well, so the item import fails on
    // the ERP side and the store import fails on the trigger.
    writeErpConfig(folder.path(), createErpDatabase(folder.path(), QStringLiteral("erp"),
                                                    QString::fromLatin1(kErpRaisingControlText)));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(folder.database().toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, kTriggerRaisingControlText, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    click("SpeedButton1");
    selectTab(1);
    click("SpeedButton1");
    const QString shown = QString::fromLatin1(kShownControlText);
    ASSERT_EQ(boxTexts().size(), 2);
    EXPECT_TRUE(boxTexts()[0].contains(QStringLiteral("\nerp") + shown))
        << boxTexts()[0].toStdString();
    EXPECT_EQ(boxTexts()[1], QStringLiteral("trigger") + shown + u'.');
    // Apart from the box's own line breaks, no character below 0x20 may remain in either text.
    for (const QString& text : boxTexts()) {
        EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](QChar character) {
            return character.unicode() < 0x20 && character != u'\n';
        })) << text.toStdString();
    }
}

// A value typed into a cell and not yet left is the row's for every button, as if the cell had
// been left first; a tab change discards it with the row's edit.
TEST_F(CommandButtonsTest, EveryButtonSeesTheValueBeingTyped) {
    const QString erp = createErpDatabase(
        folder.path(), QStringLiteral("erp"),
        QStringLiteral("INSERT INTO PRODUCT (PROD_BARCODE, PROD_NAME) VALUES ('000002', 'b');"));
    writeErpConfig(folder.path(), erp);

    // The save posts the typed value first, so the exported line and the stored row both carry it,
    // and the table is back in Browse afterward.
    typeInto(0, "SYO_NAME_1", QStringLiteral("saved"));
    click("SpeedButton2");
    EXPECT_TRUE(exported(QStringLiteral("Item20240305140709.TXT")).contains(",saved,"));
    EXPECT_EQ(itemNames(), (QStringList{"saved", "蘋果"}));
    EXPECT_EQ(window.currentTable().state(), DataSetState::Browse);

    // Refusing the clear leaves the value in the row being edited.
    typeInto(0, "SYO_NAME_1", QStringLiteral("kept"));
    MessageBox::setNextAnswer(QMessageBox::No);
    // A refused clear leaves the row in Edit with the typed value in it, and closes the editor
    // back to the grid. The cancel ends that edit so the next step starts from Browse.
    click("SpeedButton3");
    EXPECT_EQ(window.currentTable().state(), DataSetState::Edit);
    EXPECT_EQ(
        window.currentTable().value(window.currentTable().fieldIndex(u"SYO_NAME_1")).toString(),
        u"kept");
    EXPECT_EQ(QApplication::focusWidget(), visibleGrid()) << "the editor is closed";
    window.currentTable().cancel();

    auto* tabs = child<QTabWidget>(window, "PageControl1")->tabBar();
    typeInto(0, "SYO_NAME_1", QStringLiteral("dropped"));
    // Clicking the tab bar, rather than calling setCurrentIndex, goes through the same path a user
    // takes. Switching away and back drops the typed value, and the stored and shown name stay
    // "saved".
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
    settle();
    EXPECT_EQ(itemNames(), (QStringList{"saved", "蘋果"}));
    EXPECT_EQ(window.dataSource()
                  .index(0, window.currentTable().fieldIndex(u"SYO_NAME_1"))
                  .data()
                  .toString(),
              u"saved");

    typeInto(0, "SYO_NAME_1", QStringLiteral("imported"));
    // The typed name is posted before the import, which then only replaces row 2's name with the
    // full-width form of the ERP's "b".
    click("SpeedButton1");
    EXPECT_EQ(itemNames(), (QStringList{"imported", "ｂ"}));
    EXPECT_TRUE(errorTexts().isEmpty()) << errorTexts().join(u'\n').toStdString();
}

TEST_F(CommandButtonsTest, TheProgressBarShowsEveryWalkCompleteAndAnEmptyOneEmptyAndIdle) {
    auto* bar = child<QProgressBar>(window, "ProgressBar1");
    struct Step {
        int tab;
        bool clearFirst;
        int rows;
    };
    // Items has two rows, stores one, work orders none once cleared.
    for (const Step& step :
         {Step{0, false, 2}, Step{1, false, 1}, Step{2, true, 0}, Step{0, false, 2}}) {
        selectTab(step.tab);
        if (step.clearFirst) {
            MessageBox::setNextAnswer(QMessageBox::Yes);
            click("SpeedButton3");
        }
        click("SpeedButton2");
        settle();
        // After a walk over n rows the bar stands at n of n. After a walk over none it sits at its
        // minimum, with a maximum above the minimum.
        if (step.rows > 0) {
            EXPECT_EQ(bar->maximum(), step.rows) << step.tab;
            EXPECT_EQ(bar->value(), step.rows) << step.tab;
        } else {
            // A maximum of 0 would make the bar a busy indicator.
            EXPECT_GT(bar->maximum(), bar->minimum());
            EXPECT_EQ(bar->value(), bar->minimum());
        }
    }
    EXPECT_TRUE(errorTexts().isEmpty());
}

// After an import into an empty table as after any other command, the grid stands on the
// table's current row, marked and scrolled into view.
TEST_F(CommandButtonsTest, TheGridFollowsTheCurrentRowAfterEveryCommand) {
    // Twenty products, all on one order, give the work orders tab more rows than its grid shows at
    // once, so the scroll into view is actually tested.
    QString erpRows = QStringLiteral(
        "INSERT INTO CUSTOMER (CUST_ID, CUST_ID2, CUST_NAME) VALUES ('C1', '12', 'x');"
        "INSERT INTO ORDER_MASTER (MASTERBILLID, CUST_ID, FR_DATE, PROJ_ID) "
        "VALUES (1, 'C1', '2024-03-05', 'C02');");
    for (int i = 1; i <= 20; ++i) {
        erpRows += QStringLiteral(
                       "INSERT INTO PRODUCT (PROD_BARCODE, PROD_NAME) VALUES "
                       "('%1', 'p');"
                       "INSERT INTO ORDER_SUB (MASTERBILLID, PROD_BARCODE, SALE_PRICE, "
                       "QTY, ITEM_COUNT) VALUES (1, '%1', 1, 1, 0);")
                       .arg(100000 + i);
    }
    writeErpConfig(folder.path(), createErpDatabase(folder.path(), QStringLiteral("erp"), erpRows));
    child<MaskEdit>(window, "MaskEdit1")->setText(QStringLiteral("2024/03/05"));

    const auto expectGridOnCurrentRow = [&](const char* after) {
        settle();
        DBGrid* grid = visibleGrid();
        const int row = window.currentTable().currentRow();
        ASSERT_GE(row, 0) << after;
        EXPECT_EQ(grid->currentIndex().row(), row) << after;
        // The vertical header marks the current row with "▶".
        EXPECT_EQ(window.dataSource().headerData(row, Qt::Vertical).toString(), u"▶") << after;
        EXPECT_TRUE(grid->viewport()->rect().contains(grid->visualRect(grid->currentIndex())))
            << after << ": row " << row << " is out of view";
    };
    // The work orders tab gets its 20 rows from the ERP order, and the other tabs get one row
    // each. After an import into an empty table, the current row is the last one posted.
    for (const int tab : {0, 2, 1}) {
        selectTab(tab);
        MessageBox::setNextAnswer(QMessageBox::Yes);
        click("SpeedButton3");
        settle();
        EXPECT_FALSE(visibleGrid()->currentIndex().isValid());
        click("SpeedButton1");
        expectGridOnCurrentRow("import into an empty table");
        EXPECT_EQ(window.currentTable().currentRow(), window.dataSource().rowCount() - 1);
        click("SpeedButton1");
        expectGridOnCurrentRow("import into a filled table");
        // Moving to the first row before the export checks that the grid follows a row the command
        // did not choose.
        window.currentTable().first();
        settle();
        click("SpeedButton2");
        expectGridOnCurrentRow("export");
    }
    EXPECT_TRUE(errorTexts().isEmpty()) << errorTexts().join(u'\n').toStdString();
}

// The real dialog: Escape refuses, Enter agrees, and Yes is the default button.
TEST_F(CommandButtonsTest, TheClearDialogTakesEscapeAsNoAndEnterAsYes) {
    // With headless mode off, the real question box runs its own modal loop.
    MessageBox::setHeadless(false);
    const auto pressOnDialog = [](Qt::Key key) {
        // A zero-delay timer fires inside that loop, so the key reaches the box while click() is
        // still waiting. A failed ASSERT here leaves only the lambda.
        QTimer::singleShot(0, [key] {
            QWidget* dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            auto* box = qobject_cast<QMessageBox*>(dialog);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Yes));
            EXPECT_EQ(box->button(QMessageBox::Yes)->text(), u"&Yes");
            EXPECT_EQ(box->button(QMessageBox::No)->text(), u"&No");
            EXPECT_EQ(box->button(QMessageBox::Help), nullptr);
            QTest::keyClick(dialog, key);
        });
    };
    // Escape counts as No and keeps ITEM's two rows; Return presses the default Yes and empties
    // the table.
    pressOnDialog(Qt::Key_Escape);
    click("SpeedButton3");
    EXPECT_EQ(folder.query(QStringLiteral("select count(*) from ITEM")).value(0), u"2");
    pressOnDialog(Qt::Key_Return);
    click("SpeedButton3");
    EXPECT_EQ(folder.query(QStringLiteral("select count(*) from ITEM")).value(0), u"0");
    // Headless mode is turned back on so the recorded answers work for the tests that follow.
    MessageBox::setHeadless(true);
}

}  // namespace
}  // namespace kelvara::test
