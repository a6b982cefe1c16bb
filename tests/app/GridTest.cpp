/*
 * Drives the main window through its grid, its navigator and the data set behind them. The tests
 * check that the table model keeps Qt's item-model rules and that changes, insertions and removals
 * reach the views in the expected notices. They also check that keyboard, mouse and navigator
 * actions post, cancel or refuse edits, as the stored database then shows. Each test starts from
 * the fixture, which opens the window on a fresh program folder seeded with three items and gives
 * the grid the focus. A test acts on the data set directly or through simulated input, calls
 * settle so the views' queued work runs, then compares the model, the SQLite file and the message
 * boxes shown.
 */
#include <sqlite3.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <functional>

#include "AppTestSupport.h"
#include "app/DBGrid.h"
#include "app/DBNavigator.h"
#include "app/FrmKelvara.h"

using namespace Qt::StringLiterals;

namespace kelvara::test {
namespace {

// Seed rows: codes 1 to 3 named a, b and c, inserted in that rowid order. storedNames and
// shownNames rely on this order when tests compare against {"a", "b", "c"}.
const QString kThreeItems = QStringLiteral(
    "INSERT INTO ITEM (YOBIDASHI_CODE, SYO_NAME_1) VALUES (1, 'a'), (2, 'b'), (3, 'c');");

// The window on a packing database of three items, shown and holding the input focus.
class GridTest : public AppTest {
protected:
    // Each test gets its own ProgramFolder built from the given SQL, so what one test writes never
    // reaches the next; the default seeds the three rows.
    explicit GridTest(const QString& extraSql = kThreeItems) : folder(extraSql) {}

    // The window must exist before the grid, the navigator and the column indexes are looked up,
    // because all of them come from its children or its current table. The grid takes the focus
    // last so simulated keys land on it, and settle lets it follow the table before any test acts.
    void SetUp() override {
        AppTest::SetUp();
        window = std::make_unique<TFormKelvara>(folder.path());
        showActive(*window);
        grid = child<DBGrid>(*window, "DBGrid1");
        navigator = child<DBNavigator>(*window, "DBNavigator1");
        name = table().fieldIndex(u"SYO_NAME_1");
        code = table().fieldIndex(u"YOBIDASHI_CODE");
        grid->setFocus();
        settle();
    }

    // Both reach into the live window, so they work only after SetUp and refer to the new window
    // once a test replaces it.
    PackingDataSet& table() { return window->currentTable(); }
    PackingTableModel& model() { return window->dataSource(); }
    // The grids and the navigator follow the table once control is back in the event loop; what
    // they queue while following runs in a later round.
    static void settle() {
        // processEvents runs only what is already posted, so the round count limits how deep a
        // chain of postings a test waits for.
        for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
    }

    // Reads the database file through the folder in rowid order, so it shows only what was posted
    // and never an edit still held in the window.
    QStringList storedNames() const {
        return folder.query(QStringLiteral("SELECT SYO_NAME_1 FROM ITEM ORDER BY rowid"));
    }
    // Reads the name column through the model, so it includes unposted text, and a new row still
    // being inserted shows as an empty string.
    QStringList shownNames() {
        QStringList names;
        for (int row = 0; row < model().rowCount(); ++row)
            names << model().index(row, name).data().toString();
        return names;
    }

    // Types into a cell of the grid as a person does, and presses Enter to end the cell.
    void typeIntoCell(int row, int column, const QString& text) {
        // The cell is made current and settled first, so the grid has moved before the key
        // arrives.
        grid->setCurrentIndex(model().index(row, column));
        settle();
        // The first character goes to the grid itself, which opens the editor; the rest go to
        // whatever then has the focus, which is that editor. toLatin1 means the first character
        // must be Latin-1.
        QTest::keyClick(grid, text.at(0).toLatin1());
        QTest::keyClicks(QApplication::focusWidget(), text.mid(1));
        // Return ends the cell and writes the text into the row, but the row stays in Edit until
        // it is posted.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        settle();
    }

    void key(Qt::Key which, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(grid, which, modifiers);
        settle();
    }

    // An ASSERT in a void helper returns only from the helper; the test goes on, with the failure
    // recorded.
    void press(DBNavigator::Button which) {
        QToolButton* button = navigator->button(which);
        ASSERT_TRUE(button->isEnabled()) << which;
        button->click();
        settle();
    }

    // One character a button, first to refresh: "1" enabled, "0" disabled.
    QString navigatorState() const {
        QString state;
        // Index i is cast straight to DBNavigator::Button, so the string follows the enum's order.
        // With the order listed in NavigatorButtonsFollowTheTablesState, "0000100001" means only
        // insert and refresh are enabled.
        for (int i = 0; i < DBNavigator::kButtonCount; ++i)
            state +=
                navigator->button(static_cast<DBNavigator::Button>(i))->isEnabled() ? u'1' : u'0';
        return state;
    }

    // Declared before window, so it is built first and destroyed after the window that works on
    // its files.
    ProgramFolder folder;
    std::unique_ptr<TFormKelvara> window;
    // Raw pointers to children the window owns; they dangle once window is reset, so a test that
    // replaces the window must look them up again.
    DBGrid* grid = nullptr;
    DBNavigator* navigator = nullptr;
    // Column indexes found by field name in SetUp; they stay -1 until then.
    int name = -1;
    int code = -1;
};

// Each step is a change the model must report correctly. The Fatal tester stops the test at the
// first broken rule, so reaching the end with no message box is the pass condition.
TEST_F(GridTest, ModelKeepsQtsRulesThroughEveryChange) {
    QAbstractItemModelTester tester(&model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    table().insert();
    table().setText(u"SYO_NAME_1", QStringLiteral("new"));
    table().post();
    table().append();
    table().cancel();
    table().last();
    table().deleteRow();
    table().edit();
    table().setText(u"SYO_NAME_1", QStringLiteral("x"));
    table().cancel();
    table().refresh();
    // A round trip through another page puts the model through the window's tab-change handling
    // too.
    auto* pages = child<QTabWidget>(*window, "PageControl1");
    pages->setCurrentIndex(2);
    pages->setCurrentIndex(0);
    settle();
    EXPECT_TRUE(boxTexts().isEmpty());
}

// Changed values reach the views in one notice per turn of the event loop; it must still name
// the rows that changed after rows before them came or went.
TEST_F(GridTest, ChangedRowsAreNoticedOnceAndFollowRowsThatComeAndGo) {
    QSignalSpy changed(&model(), &QAbstractItemModel::dataChanged);
    // Settles first so the once-a-turn notice has gone out, turns each notice into first-last
    // rows, and clears the spy, so each call reports only what happened since the previous one.
    const auto noticedRows = [&] {
        settle();
        QStringList rows;
        for (const auto& notice : std::as_const(changed)) {
            rows << QStringLiteral("%1-%2")
                        .arg(notice[0].toModelIndex().row())
                        .arg(notice[1].toModelIndex().row());
        }
        changed.clear();
        return rows.join(u' ');
    };
    table().moveTo(2);
    table().edit();
    table().setText(u"SYO_NAME_1", QStringLiteral("C"));
    table().post();
    table().moveTo(0);
    table().insert();  // row 0 is new, the changed row is now row 3
    // Nothing has gone out before the event loop turns: the notice for the post is held.
    EXPECT_TRUE(changed.isEmpty());
    // Row 2's change was posted before the insert at row 0 pushed it down, so the held notice
    // names its new place, row 3.
    EXPECT_EQ(noticedRows(), u"3-3");
    EXPECT_EQ(shownNames(), QStringList({u""_s, u"a"_s, u"b"_s, u"C"_s}));

    table().cancel();  // the new row goes: the changed row is row 2 again
    table().moveTo(1);
    table().edit();
    table().setText(u"SYO_NAME_1", QStringLiteral("B"));
    table().post();
    table().moveTo(0);
    // B was changed at row 1, then row 0 (a) goes before the notice is sent, so the notice names
    // B's new place, row 0.
    table().deleteRow();
    EXPECT_EQ(noticedRows(), u"0-0");
    EXPECT_EQ(shownNames(), QStringList({u"B"_s, u"C"_s}));

    table().edit();
    table().setText(u"SYO_NAME_1", QStringLiteral("gone"));
    table().post();
    table().deleteRow();  // the only changed row is gone: nothing to tell
    EXPECT_EQ(noticedRows(), u"");
    EXPECT_EQ(shownNames(), QStringList({u"C"_s}));
}

// An import appends its rows inside a post batch: the views hear of them in one notice as the
// batch ends, and of every other change as it comes, after the rows appended before it.
TEST_F(GridTest, RowsAppendedInAPostBatchAreNoticedOnceAsItEnds) {
    QAbstractItemModelTester tester(&model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    // rowsInserted carries parent, first and last, which is why the lambda reads arguments 1 and
    // 2.
    QSignalSpy inserted(&model(), &QAbstractItemModel::rowsInserted);
    const auto noticedRows = [&] {
        QStringList rows;
        // No settle here: insertions are told when the batch ends, or before another change,
        // rather than in a later turn of the loop.
        for (const auto& notice : std::as_const(inserted))
            rows << QStringLiteral("%1-%2").arg(notice[1].toInt()).arg(notice[2].toInt());
        inserted.clear();
        return rows.join(u' ');
    };
    const auto appendNamed = [&](const QString& text) {
        table().append();
        table().setText(u"SYO_NAME_1", text);
        table().post();
    };
    {
        // The batch lasts for this block; the held insertions are announced when it goes out of
        // scope.
        const PackingDataSet::PostBatch batch(table());
        appendNamed(QStringLiteral("d"));
        appendNamed(QStringLiteral("e"));
        table().append();
        table().cancel();  // a row the views never heard of goes
        appendNamed(QStringLiteral("f"));
        // Inside the batch the model still reports the three rows the views were last told of, so
        // the tester sees no row without a notice.
        EXPECT_EQ(model().rowCount(), 3);
        EXPECT_EQ(noticedRows(), u"");
    }
    // d, e and f arrive together at rows 3 to 5; the cancelled row left no gap and no notice.
    EXPECT_EQ(noticedRows(), u"3-5");
    EXPECT_EQ(shownNames(), QStringList({u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s}));

    {
        const PackingDataSet::PostBatch batch(table());
        appendNamed(QStringLiteral("g"));
        table().moveTo(1);
        table().insert();  // amid the rows: the one appended is told first
        // Before the insert at row 1 is told, the held append of g at row 6 goes out, so the views
        // never hear of a row that lies before one they were not yet told of.
        EXPECT_EQ(noticedRows(), u"6-6 1-1");
        table().cancel();
    }
    // Nothing is left to tell: g was already announced, and only insertions are spied on, so the
    // cancelled row's removal does not show here.
    EXPECT_EQ(noticedRows(), u"");
    EXPECT_EQ(shownNames(), QStringList({u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s, u"g"_s}));
    settle();
    EXPECT_TRUE(boxTexts().isEmpty());
}

// A clear deletes its rows inside a post batch, the current row again and again: the views hear
// of each run of neighbouring rows in one notice, as the batch ends or before any other change,
// and show the same rows meanwhile as the data set does.
TEST_F(GridTest, RowsDeletedInAPostBatchAreNoticedOnceARun) {
    // Each case starts from a, b and c. Rows deleted next to each other merge into one run, and a
    // run is told before any other change. In "apart", deleting 0 removes a, and deleting 1 then
    // removes c, which was not next to a. So the first run (0-0) is told before the second delete,
    // and the second run (1-1) is told at the end, with b left.
    struct Case {
        const char* name;
        std::vector<int> deletedRows;  // the cursor's row before each delete
        QStringList shownInBatch;      // a row gone and not yet told shows nothing
        const char* notices;           // rows removed, as the views hear of them
        QStringList namesLeft;
    };
    const Case cases[] = {
        {"from the first row", {0, 0, 0}, {u""_s, u""_s, u""_s}, "0-2", {}},
        {"from the last row", {2, 1, 0}, {u""_s, u""_s, u""_s}, "0-2", {}},
        {"amid the rows, both ways", {1, 0}, {u""_s, u""_s, u"c"_s}, "0-1", {u"c"_s}},
        {"apart", {0, 1}, {u"b"_s, u""_s}, "0-0 1-1", {u"b"_s}},
    };
    // Each case empties the table and appends a, b and c again, so one fixture window serves all
    // the cases.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        while (!table().isEmpty()) table().deleteRow();
        for (const char* item : {"a", "b", "c"}) {
            table().append();
            table().setText(u"SYO_NAME_1", QString::fromLatin1(item));
            table().post();
        }
        settle();
        // The tester and the spy are made after the refill has settled, so they watch only the
        // batch.
        QAbstractItemModelTester tester(&model(),
                                        QAbstractItemModelTester::FailureReportingMode::Fatal);
        QSignalSpy removed(&model(), &QAbstractItemModel::rowsRemoved);
        {
            const PackingDataSet::PostBatch batch(table());
            for (const int row : test.deletedRows) {
                table().moveTo(row);
                table().deleteRow();
            }
            // Inside the batch, a deleted row that has not been told yet stays in the model as a
            // blank, keeping the row count the views know.
            EXPECT_EQ(shownNames(), test.shownInBatch);
        }
        QStringList notices;
        for (const auto& notice : std::as_const(removed))
            notices << QStringLiteral("%1-%2").arg(notice[1].toInt()).arg(notice[2].toInt());
        EXPECT_EQ(notices.join(u' '), QString::fromLatin1(test.notices));
        EXPECT_EQ(shownNames(), test.namesLeft);
        EXPECT_EQ(storedNames(), test.namesLeft);
        settle();
        // After settle, the grid has a current cell exactly when rows remain.
        EXPECT_EQ(grid->currentIndex().isValid(), !test.namesLeft.isEmpty());
    }
    EXPECT_TRUE(boxTexts().isEmpty());
}

// The clear button ends with the grid on no row and the navigator as on any empty table,
// wherever the cursor stood and whatever the row was doing.
TEST_F(GridTest, TheClearButtonLeavesAnEmptyGridWhereverTheCursorStood) {
    // Each arrangement leaves the cursor in a different place or state before the clear, for
    // example mid-edit on row 1 or inserting amid the rows.
    const struct Case {
        const char* situation;
        std::function<void()> arrange;
    } cases[] = {
        {"first row", [&] { table().first(); }},
        {"last row", [&] { table().last(); }},
        {"middle row, editing", [&] { table().moveTo(1), table().edit(); }},
        {"a new row amid the rows", [&] { table().moveTo(1), table().insert(); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.situation);
        while (!table().isEmpty()) table().deleteRow();
        for (const char* item : {"a", "b", "c"}) {
            table().append();
            table().setText(u"SYO_NAME_1", QString::fromLatin1(item));
            table().post();
        }
        test.arrange();
        settle();
        // Empties the recorded boxes and answers the coming question with Yes, so the clear goes
        // ahead without a real dialog.
        MessageBox::clearShown();
        MessageBox::setNextAnswer(QMessageBox::Yes);
        QTest::mouseClick(child<QToolButton>(*window, "SpeedButton3"), Qt::LeftButton);
        settle();
        EXPECT_EQ(MessageBox::shown().size(), 1);  // the question alone
        EXPECT_EQ(storedNames(), QStringList());
        EXPECT_EQ(model().rowCount(), 0);
        EXPECT_FALSE(grid->currentIndex().isValid());
        // Only insert and refresh are enabled, as on any empty table.
        EXPECT_EQ(navigatorState(), u"0000100001");
        EXPECT_EQ(table().state(), DataSetState::Browse);
    }
}

TEST_F(GridTest, TitlesAreColumnNamesAndTheIndicatorMarksTheCurrentRow) {
    // Column titles are the field names, in field order.
    for (int column = 0; column < table().fieldCount(); ++column)
        EXPECT_EQ(model().headerData(column, Qt::Horizontal), table().field(column).name);

    const auto indicators = [&] {
        QStringList marks;
        for (int row = 0; row < model().rowCount(); ++row)
            marks << model().headerData(row, Qt::Vertical).toString();
        return marks;
    };
    // The current row is marked ▶ while browsing, ✎ while editing and * while inserting; every
    // other row shows nothing.
    EXPECT_EQ(indicators(), (QStringList{"▶", "", ""}));
    table().next();
    table().edit();
    settle();
    EXPECT_EQ(indicators(), (QStringList{"", "✎", ""}));
    table().cancel();
    table().insert();
    settle();
    // Inserting at row 1 pushes b down to row 2, giving four rows with the new one current, and
    // the grid follows it.
    EXPECT_EQ(indicators(), (QStringList{"", "*", "", ""}));
    EXPECT_EQ(grid->currentIndex().row(), 1);
}

TEST_F(GridTest, TypingEditsTheRowAndMovingToAnotherRowPostsIt) {
    typeIntoCell(0, name, QStringLiteral("Xyz"));
    // Return ended the cell but not the row: the model shows Xyz while the file still holds a.
    EXPECT_EQ(table().state(), DataSetState::Edit);
    EXPECT_EQ(model().index(0, name).data().toString(), QStringLiteral("Xyz"));
    EXPECT_EQ(storedNames(), (QStringList{"a", "b", "c"}));

    // Leaving the row by moving down posts it.
    key(Qt::Key_Down);
    EXPECT_EQ(table().state(), DataSetState::Browse);
    EXPECT_EQ(table().currentRow(), 1);
    EXPECT_EQ(storedNames(), (QStringList{"Xyz", "b", "c"}));
}

// Types text into a cell as a person does and leaves the editor open.
TEST_F(GridTest, TheFirstKeyTypedPutsTheRowIntoEdit) {
    grid->setCurrentIndex(model().index(1, name));
    settle();
    QTest::keyClick(grid, 'X');
    settle();
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), u"X");
    EXPECT_EQ(table().state(), DataSetState::Edit);
    EXPECT_EQ(model().headerData(1, Qt::Vertical).toString(), u"✎");
    // While editing, every button except edit is enabled.
    EXPECT_EQ(navigatorState(), u"1111110111");
    EXPECT_EQ(storedNames(), (QStringList{"a", "b", "c"}));
}

// Every navigator button sees the text being typed as if the cell had been left first; only
// cancel drops it with the row's edit.
TEST_F(GridTest, NavigatorButtonsTakeTheTextBeingTypedFirst) {
    struct Case {
        DBNavigator::Button button;
        QStringList stored;
        QStringList shown;
        DataSetState state;
    };
    // Insert first posts the typed text, then opens an empty row at the cursor's row 1, pushing
    // "typed" to row 2. Cancel drops the typed text together with the row's edit, so b stays.
    const Case cases[] = {
        {DBNavigator::Post, {"a", "typed", "c"}, {"a", "typed", "c"}, DataSetState::Browse},
        {DBNavigator::Next, {"a", "typed", "c"}, {"a", "typed", "c"}, DataSetState::Browse},
        {DBNavigator::First, {"a", "typed", "c"}, {"a", "typed", "c"}, DataSetState::Browse},
        {DBNavigator::Refresh, {"a", "typed", "c"}, {"a", "typed", "c"}, DataSetState::Browse},
        {DBNavigator::Insert, {"a", "typed", "c"}, {"a", "", "typed", "c"}, DataSetState::Insert},
        {DBNavigator::Cancel, {"a", "b", "c"}, {"a", "b", "c"}, DataSetState::Browse},
    };
    for (const Case& c : cases) {
        grid->setFocus();
        grid->setCurrentIndex(model().index(1, name));
        settle();
        QTest::keyClick(grid, 't');
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("yped"));
        settle();
        press(c.button);
        EXPECT_EQ(storedNames(), c.stored) << c.button;
        EXPECT_EQ(shownNames(), c.shown) << c.button;
        EXPECT_EQ(table().state(), c.state) << c.button;
        // Whatever the button, the editor is closed and the focus is back on the grid.
        EXPECT_EQ(QApplication::focusWidget(), grid) << c.button << ": the editor is closed";

        // Back to the rows as they were.
        table().cancel();
        // Cancel first ends the Insert left by the Insert case; then b is written back, so every
        // case starts from the same stored rows.
        table().moveTo(1);
        table().edit();
        table().setText(u"SYO_NAME_1", QStringLiteral("b"));
        table().post();
        settle();
    }
    EXPECT_TRUE(boxTexts().isEmpty());
}

TEST_F(GridTest, TextThatDoesNotFitTheColumnKeepsTheEditorAndStopsTheCommand) {
    grid->setCurrentIndex(model().index(1, code));
    settle();
    QTest::keyClick(grid, 'x');
    settle();
    // Post is enabled because the first key put the row into Edit. Here the post is stopped: one
    // box is shown, the editor keeps its text, and the stored codes are unchanged.
    press(DBNavigator::Post);
    ASSERT_EQ(boxTexts().size(), 1);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), u"x");
    EXPECT_EQ(table().state(), DataSetState::Edit);
    EXPECT_EQ(folder.query(QStringLiteral("SELECT YOBIDASHI_CODE FROM ITEM ORDER BY rowid")),
              (QStringList{"1", "2", "3"}));
}

TEST_F(GridTest, TabMovesFromCellToCellWithoutOpeningAnEditor) {
    grid->setCurrentIndex(model().index(0, name));
    settle();
    // Tab from a cell that is not being edited only moves one cell right.
    key(Qt::Key_Tab);
    EXPECT_EQ(grid->currentIndex(), model().index(0, name + 1));
    EXPECT_EQ(QApplication::focusWidget(), grid);

    // Out of an editor: the text goes into the row and the next cell is only made current.
    QTest::keyClick(grid, '5');
    // The '5' typed above opened an editor in column name + 1; Backtab writes it into the row and
    // moves left, and the row stays in Edit.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    settle();
    EXPECT_EQ(grid->currentIndex(), model().index(0, name));
    EXPECT_EQ(QApplication::focusWidget(), grid);
    // Column name + 1 is the one stored as MOJI_SIZE_2, which the query below reads back.
    EXPECT_EQ(table().value(name + 1).toInt(), 5);
    EXPECT_EQ(table().state(), DataSetState::Edit);

    // Past the row's last cell to the next row's first, which posts the row.
    grid->setCurrentIndex(model().index(0, model().columnCount() - 1));
    settle();
    // Tab from the last column wraps to column 0 of row 1; leaving the row posts the 5.
    key(Qt::Key_Tab);
    EXPECT_EQ(grid->currentIndex(), model().index(1, 0));
    EXPECT_EQ(table().state(), DataSetState::Browse);
    EXPECT_EQ(folder.query(QStringLiteral("SELECT MOJI_SIZE_2 FROM ITEM WHERE YOBIDASHI_CODE = 1")),
              QStringList{"5"});
}

// Ctrl+Tab belongs to the page control also while a cell is being typed into; the change of tab
// discards what was typed.
TEST_F(GridTest, CtrlTabInTheGridChangesTheTab) {
    auto* pages = child<QTabWidget>(*window, "PageControl1");
    // Ctrl+Tab goes from page 0 to page 1 even though the grid has the focus.
    key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(pages->currentIndex(), 1);
    pages->setCurrentIndex(0);
    settle();

    grid->setFocus();
    grid->setCurrentIndex(model().index(1, name));
    settle();
    QTest::keyClick(grid, 'X');
    // Ctrl+Backtab from page 0 wraps to page 2, the last page, while the editor still holds X.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ControlModifier);
    settle();
    EXPECT_EQ(pages->currentIndex(), 2);
    pages->setCurrentIndex(0);
    settle();
    EXPECT_EQ(shownNames(), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(storedNames(), (QStringList{"a", "b", "c"}));
}

TEST_F(GridTest, EscapeUndoesTheEdit) {
    typeIntoCell(1, name, QStringLiteral("Xyz"));
    // The cell was already ended by Return, so this Escape cancels the whole row.
    key(Qt::Key_Escape);
    EXPECT_EQ(table().state(), DataSetState::Browse);
    EXPECT_EQ(shownNames(), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(storedNames(), (QStringList{"a", "b", "c"}));

    // In a cell still being typed into, the first Escape undoes the cell, the second the row.
    QTest::keyClick(grid, 'Q');
    // Escape on the open editor throws away Q and hands the focus back to the grid, but the row
    // stays in Edit.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(QApplication::focusWidget(), grid);
    EXPECT_EQ(table().state(), DataSetState::Edit);
    EXPECT_EQ(shownNames(), (QStringList{"a", "b", "c"}));
    key(Qt::Key_Escape);
    EXPECT_EQ(table().state(), DataSetState::Browse);
}

TEST_F(GridTest, ATabChangeDiscardsAnUnpostedEditAndKeepsAPostedOne) {
    auto* pages = child<QTabWidget>(*window, "PageControl1");
    typeIntoCell(0, name, QStringLiteral("posted"));
    press(DBNavigator::Post);
    typeIntoCell(1, name, QStringLiteral("lost"));
    // The second row is still in Edit when the page changes, so "lost" never reaches the file,
    // while the posted first row keeps its value.
    pages->setCurrentIndex(1);
    pages->setCurrentIndex(0);
    settle();
    EXPECT_EQ(storedNames(), (QStringList{"posted", "b", "c"}));
    EXPECT_EQ(shownNames(), (QStringList{"posted", "b", "c"}));
}

TEST_F(GridTest, InsertKeyAddsARowThatIsPostedWhenTypedInto) {
    key(Qt::Key_Down);
    // Insert on row 1 puts the new row at 1, above b, which moves to row 2.
    key(Qt::Key_Insert);
    EXPECT_EQ(table().state(), DataSetState::Insert);
    EXPECT_EQ(model().rowCount(), 4);
    EXPECT_EQ(table().currentRow(), 1);

    // The code is typed first, then the name; the row stays in Insert until Up leaves it, which
    // posts it under code 9.
    typeIntoCell(1, code, QStringLiteral("9"));
    typeIntoCell(1, name, QStringLiteral("new"));
    key(Qt::Key_Up);
    EXPECT_EQ(table().currentRow(), 0);
    EXPECT_EQ(folder.query(QStringLiteral("SELECT SYO_NAME_1 FROM ITEM WHERE YOBIDASHI_CODE = 9")),
              QStringList{"new"});
}

// The row indicator changes with the row's state; the columns stay where they are meanwhile.
TEST_F(GridTest, TheColumnsKeepTheirPlacesWhateverTheRowIndicatorShows) {
    // The x of column 0 in grid coordinates; it would move if the vertical header changed width to
    // fit a different indicator.
    const auto firstColumnAt = [&] {
        return grid->horizontalHeader()
            ->mapTo(grid, QPoint(grid->columnViewportPosition(0), 0))
            .x();
    };
    const int browsing = firstColumnAt();
    const struct {
        Qt::Key key;
        const char* indicator;
    } steps[] = {{Qt::Key_Insert, "*"}, {Qt::Key_Escape, "▶"}, {Qt::Key_X, "✎"}};
    for (const auto& step : steps) {
        // The editing step types the character x straight at the grid instead of sending a key
        // through key().
        if (step.key == Qt::Key_X) {
            QTest::keyClick(grid, 'x');
            settle();
        } else {
            key(step.key);
        }
        EXPECT_EQ(model().headerData(table().currentRow(), Qt::Vertical).toString(),
                  QString::fromUtf8(step.indicator));
        EXPECT_EQ(firstColumnAt(), browsing) << step.indicator;
    }
}

TEST_F(GridTest, ANewRowLeftUnchangedIsDroppedWhenLeft) {
    struct Case {
        const char* how;
        std::function<void()> leave;
        QString currentName;  // where the cursor stands afterwards
    };
    const Case cases[] = {
        {"focus to the memo", [&] { child<QPlainTextEdit>(*window, "Memo1")->setFocus(); },
         QStringLiteral("b")},
        {"down", [&] { key(Qt::Key_Down); }, QStringLiteral("b")},
        {"up", [&] { key(Qt::Key_Up); }, QStringLiteral("a")},
        {"navigator's last", [&] { press(DBNavigator::Last); }, QStringLiteral("c")},
    };
    for (const Case& c : cases) {
        // Each case starts on row 1 with the grid focused, then inserts an unchanged new row
        // there.
        grid->setFocus();
        table().moveTo(1);
        settle();
        key(Qt::Key_Insert);
        ASSERT_EQ(model().rowCount(), 4) << c.how;
        c.leave();
        settle();
        EXPECT_EQ(table().state(), DataSetState::Browse) << c.how;
        EXPECT_EQ(model().rowCount(), 3) << c.how;
        // Down and losing the focus both land on b, which returns to row 1 once the empty row
        // goes; Up lands on a and Last on c.
        EXPECT_EQ(table().value(name).toString(), c.currentName) << c.how;
        EXPECT_EQ(grid->currentIndex().row(), table().currentRow()) << c.how;
    }
    // None of the dropped rows reached the file.
    EXPECT_EQ(storedNames(), (QStringList{"a", "b", "c"}));
}

TEST_F(GridTest, CtrlDeleteAsksAndDeletesOnlyOnOk) {
    table().moveTo(1);
    // Cancel declines the question, so nothing is deleted.
    MessageBox::setNextAnswer(QMessageBox::Cancel);
    key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(storedNames(), (QStringList{"a", "b", "c"}));

    MessageBox::setNextAnswer(QMessageBox::Ok);
    key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(storedNames(), (QStringList{"a", "c"}));
    EXPECT_EQ(shownNames(), (QStringList{"a", "c"}));

    // One question for each Ctrl+Delete, whichever answer was given.
    ASSERT_EQ(MessageBox::shown().size(), 2);
    for (const MessageBox::Shown& shown : MessageBox::shown()) {
        EXPECT_EQ(shown.title, QStringLiteral("Confirm"));
        EXPECT_EQ(shown.text, QStringLiteral("Delete record?"));
        EXPECT_EQ(shown.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    }
}

TEST_F(GridTest, ARejectedPostIsShownAndTheGridStaysOnTheRow) {
    folder.query(QStringLiteral("SELECT 1"));  // the trigger goes in through a second writer
    // The table is closed while the trigger is created through its own connection, and opened
    // again afterwards.
    table().close();
    {
        PackingConnection& connection = table().connection();
        connection.open();
        // sqlite3_exec sets error only when it fails; the ASSERT checks for SQLITE_OK.
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(connection.handle(),
                               "CREATE TRIGGER refuse BEFORE UPDATE ON ITEM "
                               "WHEN NEW.SYO_NAME_1 = 'bad' BEGIN SELECT RAISE(ABORT, 'refused'); "
                               "END;",
                               nullptr, nullptr, &error),
                  SQLITE_OK);
    }
    table().open();
    settle();

    typeIntoCell(0, name, QStringLiteral("bad"));
    // Leaving the row tries to post it. The trigger aborts the post with "refused", which appears
    // in the single box, and the cursor and the grid both stay on row 0 in Edit.
    key(Qt::Key_Down);
    ASSERT_EQ(boxTexts().size(), 1);
    EXPECT_TRUE(boxTexts().first().contains(QStringLiteral("refused")))
        << boxTexts().first().toStdString();
    EXPECT_EQ(table().state(), DataSetState::Edit);
    EXPECT_EQ(table().currentRow(), 0);
    EXPECT_EQ(grid->currentIndex().row(), 0);
}

TEST_F(GridTest, NavigatorButtonsFollowTheTablesState) {
    struct Case {
        const char* situation;
        std::function<void()> arrange;
        const char* state;  // first prior next last insert delete edit post cancel refresh
    };
    // The cases run one after another on the same table. "one row" deletes twice from the first
    // row, "empty" deletes the row that is left, and "closed" closes the empty table.
    const Case cases[] = {
        {"first row", [&] { table().first(); }, "0011111001"},
        {"middle row", [&] { table().moveTo(1); }, "1111111001"},
        {"last row", [&] { table().last(); }, "1100111001"},
        {"editing", [&] { table().moveTo(1), table().edit(); }, "1111110111"},
        {"inserting", [&] { table().first(), table().insert(); }, "0011110111"},
        {"one row", [&] { table().first(), table().deleteRow(), table().deleteRow(); },
         "0000111001"},
        {"empty", [&] { table().deleteRow(); }, "0000100001"},
        {"closed", [&] { table().close(); }, "0000000000"},
    };
    for (const Case& c : cases) {
        c.arrange();
        settle();
        EXPECT_EQ(navigatorState(), QString::fromLatin1(c.state)) << c.situation;
        // Cancel ends any Edit or Insert so the next case starts browsing; it is skipped once the
        // table is closed.
        if (table().state() != DataSetState::Inactive) table().cancel();
    }
    // No button has a tool tip and none takes the focus, so a click leaves the focus where it was,
    // for example in the grid's editor.
    for (int i = 0; i < DBNavigator::kButtonCount; ++i) {
        QToolButton* button = navigator->button(static_cast<DBNavigator::Button>(i));
        EXPECT_TRUE(button->toolTip().isEmpty());
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
    }
}

TEST_F(GridTest, NavigatorMovesTheCursorAndTheGridFollows) {
    struct Case {
        DBNavigator::Button button;
        int row;
    };
    // The order matters: each press starts where the previous one left the cursor, beginning at
    // row 0.
    for (const Case& c : {Case{DBNavigator::Last, 2}, Case{DBNavigator::Prior, 1},
                          Case{DBNavigator::First, 0}, Case{DBNavigator::Next, 1}}) {
        press(c.button);
        EXPECT_EQ(table().currentRow(), c.row) << c.button;
        EXPECT_EQ(grid->currentIndex().row(), c.row) << c.button;
    }
}

TEST_F(GridTest, NavigatorEditPostAndCancel) {
    press(DBNavigator::Edit);
    table().setText(u"SYO_NAME_1", QStringLiteral("kept"));
    press(DBNavigator::Post);
    press(DBNavigator::Next);
    press(DBNavigator::Edit);
    table().setText(u"SYO_NAME_1", QStringLiteral("dropped"));
    // Cancel drops "dropped". Insert then adds a fourth row, which the second Cancel removes, so
    // only "kept" was stored.
    press(DBNavigator::Cancel);
    press(DBNavigator::Insert);
    EXPECT_EQ(model().rowCount(), 4);
    press(DBNavigator::Cancel);
    EXPECT_EQ(storedNames(), (QStringList{"kept", "b", "c"}));
    EXPECT_EQ(shownNames(), (QStringList{"kept", "b", "c"}));
}

TEST_F(GridTest, NavigatorDeleteAsksAndDeletesOnlyOnOk) {
    MessageBox::setNextAnswer(QMessageBox::Cancel);
    press(DBNavigator::Delete);
    EXPECT_EQ(storedNames(), (QStringList{"a", "b", "c"}));
    MessageBox::setNextAnswer(QMessageBox::Ok);
    press(DBNavigator::Delete);
    EXPECT_EQ(storedNames(), (QStringList{"b", "c"}));
    ASSERT_EQ(MessageBox::shown().size(), 2);
    EXPECT_EQ(MessageBox::shown().first().title, QStringLiteral("Confirm"));
    EXPECT_EQ(MessageBox::shown().first().text, QStringLiteral("Delete record?"));
    EXPECT_EQ(MessageBox::shown().first().buttons, QMessageBox::Ok | QMessageBox::Cancel);
}

TEST_F(GridTest, NavigatorRefreshReadsWhatAnotherProgramWrote) {
    sqlite3* other = nullptr;
    // A separate SQLite connection writes row d straight to the file, outside the window's data
    // set.
    ASSERT_EQ(sqlite3_open(folder.database().toUtf8().constData(), &other), SQLITE_OK);
    sqlite3_exec(other, "INSERT INTO ITEM (YOBIDASHI_CODE, SYO_NAME_1) VALUES (4, 'd')", nullptr,
                 nullptr, nullptr);
    sqlite3_close(other);
    // Only the refresh reads d into the model.
    press(DBNavigator::Refresh);
    EXPECT_EQ(shownNames(), (QStringList{"a", "b", "c", "d"}));
}

// Another program changes the rows the window holds; a post or delete of such a row, from the
// grid, the navigator or Ctrl+Delete, stores nothing and shows the provider's message, and the
// refresh then shows what is stored.
TEST_F(GridTest, APostOrDeleteOfARowAnotherProgramChangedIsRefused) {
    struct Case {
        const char* what;
        const char* otherProgram;  // run by the sqlite3 program
        std::function<void()> operatorDoes;
        const char* stored;  // code:name:KAKO_DATE by rowid, after the refused write
    };
    // Looked up once on the fixture's table and used with every case's window.
    const int date = table().fieldIndex(u"KAKO_DATE");
    const Case cases[] = {
        {"a value changed, then typed over",
         "UPDATE ITEM SET KAKO_DATE=1234 WHERE YOBIDASHI_CODE=2",
         [&] {
             typeIntoCell(1, date, QStringLiteral("5555"));
             key(Qt::Key_Down);
         },
         "1:a:,2:b:1234,3:c:"},
        {"rows replaced after a clear, under the same rowids",
         "DELETE FROM ITEM; INSERT INTO ITEM (YOBIDASHI_CODE, SYO_NAME_1) VALUES (3, 'c'),"
         " (1, 'a'), (2, 'b')",
         [&] {
             typeIntoCell(2, name, QStringLiteral("mine"));
             press(DBNavigator::Post);
         },
         "3:c:,1:a:,2:b:"},
        {"a row deleted, deleted with the navigator", "DELETE FROM ITEM WHERE YOBIDASHI_CODE=2",
         [&] {
             table().moveTo(1);
             MessageBox::setNextAnswer(QMessageBox::Ok);
             press(DBNavigator::Delete);
         },
         "1:a:,3:c:"},
        {"renumbered by VACUUM, deleted with Ctrl+Delete",
         "DELETE FROM ITEM WHERE YOBIDASHI_CODE=1; VACUUM",
         [&] {
             table().moveTo(1);
             MessageBox::setNextAnswer(QMessageBox::Ok);
             key(Qt::Key_Delete, Qt::ControlModifier);
         },
         "2:b:,3:c:"},
    };
    // group_concat joins the rows into one string, such as "1:a:,2:b:1234,3:c:", and ifnull turns
    // a NULL date into an empty field.
    const auto storedRows = [](const ProgramFolder& where) {
        return where
            .query(QStringLiteral("SELECT group_concat(YOBIDASHI_CODE || ':' || SYO_NAME_1 || ':' "
                                  "|| ifnull(KAKO_DATE, '')) FROM (SELECT * FROM ITEM ORDER BY "
                                  "rowid)"))
            .value(0);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder and window, because the other program's change must come
        // after the window has read the rows.
        const ProgramFolder caseFolder(kThreeItems);
        // Replacing window invalidates grid and navigator, so both are looked up again on the new
        // window.
        window = std::make_unique<TFormKelvara>(caseFolder.path());
        showActive(*window);
        grid = child<DBGrid>(*window, "DBGrid1");
        navigator = child<DBNavigator>(*window, "DBNavigator1");
        grid->setFocus();
        settle();
        QProcess sqlite3;
        // Runs the sqlite3 command-line program with a 5000 ms busy timeout, so it waits out any
        // lock the window's connection holds instead of failing.
        sqlite3.start(QStringLiteral("sqlite3"),
                      {QStringLiteral("-cmd"), QStringLiteral(".timeout 5000"),
                       caseFolder.database(), QString::fromUtf8(c.otherProgram)});
        ASSERT_TRUE(sqlite3.waitForFinished(30000));
        ASSERT_EQ(sqlite3.exitCode(), 0) << sqlite3.readAllStandardError().toStdString();
        // Empties the recorded boxes so that errorTexts below counts only the refusal.
        MessageBox::clearShown();

        c.operatorDoes();
        EXPECT_EQ(errorTexts(), QStringList{QStringLiteral(
                                    "Row cannot be located for updating. Some values may have "
                                    "been changed since it was last read.")});
        EXPECT_EQ(storedRows(caseFolder), QString::fromLatin1(c.stored));

        // A refused post can leave the row in Edit, so it is cancelled first and Refresh then
        // reads what is stored.
        if (table().state() != DataSetState::Browse) press(DBNavigator::Cancel);
        press(DBNavigator::Refresh);
        QStringList shown;
        for (int row = 0; row < model().rowCount(); ++row) {
            shown << model().index(row, code).data().toString() + u':' +
                         model().index(row, name).data().toString() + u':' +
                         model().index(row, date).data().toString();
        }
        EXPECT_EQ(shown.join(u','), QString::fromLatin1(c.stored));
        // After the refresh the grid row follows the cursor, and no further error has appeared.
        EXPECT_EQ(grid->currentIndex().row(), table().currentRow());
        EXPECT_EQ(errorTexts().size(), 1);
    }
}

}  // namespace
}  // namespace kelvara::test
