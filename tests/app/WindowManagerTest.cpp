/*
 * Drives the program's main window on a display with a window manager that moves the focus.
 * MessageBox's headless mode is switched off, so boxes are shown for real and answered with
 * simulated keys. Each test starts from a fresh program folder with three ITEM rows, and the
 * window is shown and active before any input is sent. The tests type into the date box and the
 * first grid through the op helpers. They then check the focus, the dataset state, the box texts,
 * the exported file and the rows left in the database. typeIntoCell is the shared step that clicks
 * a cell and waits until its editor holds the typed text.
 */
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include "AppTestSupport.h"
#include "Operator.h"
#include "app/DBGrid.h"
#include "app/DBNavigator.h"
#include "app/FrmKelvara.h"
#include "app/MaskEdit.h"

namespace kelvara::test {
namespace {

// The window on a display with a window manager, boxes shown for real and answered with keys.
class WindowManagerTest : public ::testing::Test {
protected:
    // Boxes must be real here so that they take the focus from the window, and the shown list
    // starts empty so each test counts only its own boxes. The txt subfolder, where the save test
    // looks for its export, is made before the window exists. Waiting for activation keeps early
    // key presses from reaching no window.
    void SetUp() override {
        MessageBox::setHeadless(false);
        MessageBox::clearShown();
        QDir(folder.path()).mkdir(QStringLiteral("txt"));
        window = std::make_unique<TFormKelvara>(folder.path());
        showAndRead(*window);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // The window is destroyed first and the shown list cleared after, so nothing recorded while
    // the window closes is left for the next test.
    void TearDown() override {
        window.reset();
        MessageBox::clearShown();
    }

    // Clicks a cell of the first grid and types text into it; true once its editor holds it.
    bool typeIntoCell(const QModelIndex& cell, const QString& text) {
        auto* grid = child<DBGrid>(*window, "DBGrid1");
        op::click(*grid->viewport(), grid->visualRect(cell).center());
        // Both the current index and the grid's focus must match before typing, so the keys cannot
        // reach another widget.
        if (!op::waitFor([&] { return grid->currentIndex() == cell && grid->hasFocus(); }))
            return false;
        op::type(text);
        // Typing opens a QLineEdit editor that holds the focus, so it is found through the focus
        // widget; success needs its whole text to equal what was typed.
        return op::waitFor([&] {
            auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
            return editor && editor->text() == text;
        });
    }

    // Three ITEM rows with YOBIDASHI_CODE 1, 2 and 3; the tests compare the database against this
    // list afterwards.
    ProgramFolder folder{QStringLiteral(
        "INSERT INTO ITEM (YOBIDASHI_CODE, SYO_NAME_1) VALUES (1, 'a'), (2, 'b'), (3, 'c');")};
    std::unique_ptr<TFormKelvara> window;
};

TEST_F(WindowManagerTest, TheDateBoxKeepsItsCheckAndItsTextToRestoreThroughEveryErrorBox) {
    auto* box = child<MaskEdit>(*window, "MaskEdit1");
    const QString today = box->displayText();
    // Home then Delete clears the first character, which the mask shows as its blank '_':
    // 2031/12/31 becomes _031/12/31.
    const QString yearDigitMissing = u'_' + today.mid(1);
    // Clicks near the left edge, inside the text, so the date box takes the focus.
    op::click(*box, QPoint(4, box->height() / 2));
    ASSERT_TRUE(op::waitFor([&] { return box->hasFocus(); }));
    op::keys({QStringLiteral("Home"), QStringLiteral("Delete")});
    ASSERT_TRUE(op::waitFor([&] { return box->displayText() == yearDigitMissing; }));

    // Each way of leaving is refused, however often the focus has come back from the box.
    for (const char* leaving : {"Tab", "Return", "shift+Tab", "Tab"}) {
        // Each attempt gets its own BoxAnswer given Return to press, so answered() refers to the
        // box this attempt raises.
        BoxAnswer answer({QStringLiteral("Return")});
        op::keys({QString::fromLatin1(leaving)});
        // A refused leave means the box was answered, no modal widget is left open and the focus
        // is back in the date box.
        ASSERT_TRUE(op::waitFor([&] {
            return answer.answered() && !QApplication::activeModalWidget() && box->hasFocus();
        })) << leaving;
        EXPECT_EQ(answer.text(),
                  QStringLiteral("Invalid input value.  Use escape key to abandon changes."))
            << leaving;
        // The invalid text survives every box, so the user can still correct it or abandon it.
        EXPECT_EQ(box->displayText(), yearDigitMissing) << leaving;
    }

    // Escape restores the date shown at the start; only after that may Tab leave the box.
    op::keys({QStringLiteral("Escape")});
    ASSERT_TRUE(op::waitFor([&] { return box->displayText() == today; }));
    op::keys({QStringLiteral("Tab")});
    ASSERT_TRUE(op::waitFor([&] { return !box->hasFocus(); }));
    // Four boxes, one for each refused leave in the loop; Escape and the final Tab add none.
    EXPECT_EQ(MessageBox::shown().size(), 4);
}

TEST_F(WindowManagerTest, AValueTypedIntoACellIsSavedByAClickOnSaveAtOnce) {
    auto* grid = child<DBGrid>(*window, "DBGrid1");
    auto* navigator = child<DBNavigator>(*window, "DBNavigator1");
    PackingTableModel& model = window->dataSource();
    // YOBIDASHI_CODE of the second row
    ASSERT_TRUE(typeIntoCell(model.index(1, 0), QStringLiteral("77")));
    // The first key put the row into edit, before the cell is left.
    EXPECT_TRUE(op::waitFor([&] {
        // The pencil in the second row's vertical header marks the row as edited; Post and Cancel
        // are enabled and Edit is disabled.
        return model.headerData(1, Qt::Vertical).toString() == u"✎" &&
               navigator->button(DBNavigator::Post)->isEnabled() &&
               navigator->button(DBNavigator::Cancel)->isEnabled() &&
               !navigator->button(DBNavigator::Edit)->isEnabled();
    }));
    // The dataset is already in Edit while the cell editor is still open.
    EXPECT_EQ(window->currentTable().state(), DataSetState::Edit);

    // One click on the save button has to post the open cell's value and also write the export;
    // the folder is polled until a file appears.
    op::click(*child<QToolButton>(*window, "SpeedButton2"));
    QDir exports(folder.path() + QStringLiteral("/txt"));
    ASSERT_TRUE(op::waitFor([&] { return !exports.entryList(QDir::Files).isEmpty(); }));
    QFile file(exports.filePath(exports.entryList(QDir::Files).first()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // The split gives four parts, and the second one starts with the edited row's new value.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[1].startsWith("77,")) << lines[1].toStdString();
    // In rowid order the database holds 77 in place of 2, so the post reached storage and not just
    // the file.
    EXPECT_EQ(folder.query(QStringLiteral("SELECT YOBIDASHI_CODE FROM ITEM ORDER BY rowid")),
              (QStringList{"1", "77", "3"}));
    EXPECT_EQ(window->currentTable().state(), DataSetState::Browse);
    // After the save the dataset is back in Browse, the focus has returned to the grid and no box
    // was shown.
    EXPECT_EQ(QApplication::focusWidget(), grid);
    EXPECT_TRUE(MessageBox::shown().isEmpty());
}

// A value the column refuses, typed into a cell, then a button that posts it: one error box, and
// the editor keeps the text.
TEST_F(WindowManagerTest, AnInvalidTypedValueShowsOneErrorBoxWhateverPostsIt) {
    auto* navigator = child<DBNavigator>(*window, "DBNavigator1");
    const struct {
        const char* what;
        QWidget* button;
    } cases[] = {
        {"the navigator's post", navigator->button(DBNavigator::Post)},
        {"the save button", child<QToolButton>(*window, "SpeedButton2")},
        {"the next row", navigator->button(DBNavigator::Next)},
    };
    // Each case starts with no boxes counted, and from Browse, which the previous case restores
    // before the loop goes on.
    for (const auto& c : cases) {
        MessageBox::clearShown();
        // YOBIDASHI_CODE of the first row
        ASSERT_TRUE(typeIntoCell(window->dataSource().index(0, 0), QStringLiteral("12ab")))
            << c.what;

        // answers.texts() lists every box answered during this case, so a second error box would
        // show up as a second entry.
        BoxAnswer answers({QStringLiteral("Return")}, true);
        op::click(*c.button);
        // Waits until the box is answered, no modal widget remains and a QLineEdit has the focus
        // again, meaning the cell editor came back.
        ASSERT_TRUE(op::waitFor([&] {
            auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
            return answers.answered() && !QApplication::activeModalWidget() && editor;
        })) << c.what
            << ": " << answers.texts().join(u'|').toStdString();
        // A second box would come at once from the first one's loop or the focus coming back.
        QTest::qWait(300);
        // Exactly one box, naming the dataset ADODataSet1, whichever of the three buttons
        // triggered the post.
        EXPECT_EQ(answers.texts(),
                  QStringList{QStringLiteral("ADODataSet1: '12ab' is not a valid integer value.")})
            << c.what;
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_NE(editor, nullptr) << c.what;
        // The editor keeps 12ab and the row stays in Edit, so the value can be fixed without
        // typing it again.
        EXPECT_EQ(editor->text(), u"12ab") << c.what;
        EXPECT_EQ(window->currentTable().state(), DataSetState::Edit) << c.what;

        // Two Escapes back out of the editor and the row's edit; the next case needs Browse before
        // it types again.
        op::keys({QStringLiteral("Escape"), QStringLiteral("Escape")});
        ASSERT_TRUE(op::waitFor([&] {
            return window->currentTable().state() == DataSetState::Browse;
        })) << c.what;
    }
    // No case stored anything: the codes are still 1, 2 and 3.
    EXPECT_EQ(folder.query(QStringLiteral("SELECT YOBIDASHI_CODE FROM ITEM ORDER BY rowid")),
              (QStringList{"1", "2", "3"}));
}

// Insert while typing posts the row with the typed value, as the navigator's + does.
TEST_F(WindowManagerTest, TheInsertKeyWhileTypingPostsTheTypedValueFirst) {
    auto* grid = child<DBGrid>(*window, "DBGrid1");
    PackingTableModel& model = window->dataSource();
    // YOBIDASHI_CODE of the second row
    ASSERT_TRUE(typeIntoCell(model.index(1, 0), QStringLiteral("77")));

    // Insert is pressed while the cell editor still holds 77.
    op::keys({QStringLiteral("Insert")});
    ASSERT_TRUE(
        op::waitFor([&] { return window->currentTable().state() == DataSetState::Insert; }));
    // The typed value was posted before the new row began: the database has 77 while the dataset
    // is in Insert.
    EXPECT_EQ(folder.query(QStringLiteral("SELECT YOBIDASHI_CODE FROM ITEM ORDER BY rowid")),
              (QStringList{"1", "77", "3"}));
    // The new row is placed at index 1 and is the current row, which pushes the edited row,
    // showing 77, down to index 2, for four rows in all.
    EXPECT_EQ(model.rowCount(), 4);
    EXPECT_EQ(model.data(model.index(2, 0)).toString(), u"77");
    EXPECT_EQ(window->currentTable().currentRow(), 1);
    EXPECT_EQ(QApplication::focusWidget(), grid);
    EXPECT_TRUE(MessageBox::shown().isEmpty());
}

}  // namespace
}  // namespace kelvara::test
