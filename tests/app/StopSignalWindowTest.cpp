/*
 * Runs the program as a process of its own through WindowProgram and brings it to a state where a
 * message box or the main window is shown. It then sends SIGTERM and expects a normal exit with
 * code 0. Keys and clicks go through op (xdotool), and each case uses a fresh program folder and
 * process. One test steps through the start-up error boxes. The other posts an edit in the grid,
 * opens a confirm or error box, and afterwards checks the stored ITEM codes.
 */
#include <signal.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QToolButton>
#include <functional>

#include "AppTestSupport.h"
#include "Operator.h"
#include "WindowProgram.h"
#include "app/DBGrid.h"
#include "app/FrmKelvara.h"

namespace kelvara::test {
namespace {

const QString kErrorTitle = QStringLiteral("kelvara");
const QString kConfirmTitle = QStringLiteral("Confirm");
const QString kThreeItems = QStringLiteral(
    "INSERT INTO ITEM (YOBIDASHI_CODE, SYO_NAME_1) VALUES (1, 'a'), (2, 'b'), (3, 'c');");
const QString kItemCodes = QStringLiteral("SELECT YOBIDASHI_CODE FROM ITEM ORDER BY rowid");

// The cell's rectangle is in viewport coordinates; mapping it to the grid gives a point relative
// to the grid control itself. The cast relies on the control being a DBGrid.
QPoint cellOfGrid(QWidget& control, int row, int column) {
    auto& grid = static_cast<DBGrid&>(control);
    return grid.viewport()->mapTo(&grid,
                                  grid.visualRect(grid.model()->index(row, column)).center());
}

// SIGTERM, as a desktop's logout or systemd sends it, with a box or the window shown.
void stopAndExpectTheProgramToEnd(WindowProgram& program, const QString& shownWindow) {
    // An empty id means the earlier wait found no window, so signalling would check nothing.
    ASSERT_FALSE(shownWindow.isEmpty()) << "nothing shown";
    QElapsedTimer clock;
    clock.start();
    program.signal(SIGTERM);
    ASSERT_TRUE(program.waitForExit())
        << "still running, windows: " << program.visibleWindows().size();
    // The elapsed time is only printed; no bound on it is asserted.
    std::printf("ended %lld ms after SIGTERM\n", static_cast<long long>(clock.elapsed()));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.output().toStdString();
}

// Without a data link file start-up shows two error boxes, then the window.
TEST(StopSignalWindowTest, SigtermDuringEitherStartUpErrorBoxOrAfterThemEndsTheProgram) {
    // With 0, 1 or 2 boxes answered, SIGTERM arrives during the first box, during the second box,
    // or once the main window is shown.
    for (const int boxesAnswered : {0, 1, 2}) {
        SCOPED_TRACE(boxesAnswered);
        ProgramFolder folder({}, false);
        WindowProgram program(folder.path());
        QString shown = program.waitForWindow(kErrorTitle);
        for (int answered = 0; answered < boxesAnswered && !shown.isEmpty(); ++answered) {
            op::keys({QStringLiteral("Return")});
            const QString answeredBox = shown;
            // After the first Return (answered 0) the wait is for an error box with a different id
            // from the one answered; after the second Return it is for the main window.
            shown = answered == 1
                        ? program.waitForMainWindow()
                        : program.waitForWindow([&](const WindowProgram::Window& window) {
                              return window.title == kErrorTitle && window.id != answeredBox;
                          });
        }
        stopAndExpectTheProgramToEnd(program, shown);
    }
}

// A value typed into the first row and the second row clicked: posted when valid, else the error
// box. Then, with a box open, SIGTERM: the box is refused and what was posted stays.
TEST(StopSignalWindowTest, SigtermWithABoxOfTheWindowOpenRefusesItAndKeepsWhatWasPosted) {
    struct Case {
        const char* what;
        QString typed;
        std::function<void(const QString& window)> ask;
        QString boxTitle;
        QStringList stored;
    };
    const QPoint clearButton = WindowProgram::placeInWindow("SpeedButton3");
    const QPoint firstCell = WindowProgram::placeInWindow(
        "DBGrid1", [](QWidget& grid) { return cellOfGrid(grid, 0, 0); });
    const QPoint secondCell = WindowProgram::placeInWindow(
        "DBGrid1", [](QWidget& grid) { return cellOfGrid(grid, 1, 0); });
    // Typing 77 into the first row's code and moving to the second row posts it in place of code
    // 1, so the stored codes become 77, 2, 3.
    const QStringList posted{"77", "2", "3"};
    const Case cases[] = {
        {"the clear button", QStringLiteral("77"),
         [&](const QString& window) { WindowProgram::click(window, clearButton); }, kConfirmTitle,
         posted},
        // The grid holds the focus on the posted row.
        {"Ctrl+Delete in the grid", QStringLiteral("77"),
         [](const QString&) { op::keys({QStringLiteral("ctrl+Delete")}); }, kConfirmTitle, posted},
        {"an invalid value",
         QStringLiteral("12ab"),
         [](const QString&) {},
         kErrorTitle,
         {"1", "2", "3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramFolder folder(kThreeItems);
        WindowProgram program(folder.path());
        const QString window = program.waitForMainWindow();
        ASSERT_FALSE(window.isEmpty());
        WindowProgram::click(window, firstCell);
        op::type(c.typed);
        WindowProgram::click(window, secondCell);
        // Only the valid cases wait for the post to reach the database; for "12ab" the error box
        // opens instead and nothing is stored.
        if (c.stored == posted) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return folder.query(kItemCodes) == posted; }));
        }

        // For the invalid value this does nothing, because its error box is already opening.
        c.ask(window);
        stopAndExpectTheProgramToEnd(program, program.waitForWindow(c.boxTitle));
        // The refused box must leave the database as it was: 77, 2, 3 after a post, and the
        // original 1, 2, 3 after the invalid value.
        EXPECT_EQ(folder.query(kItemCodes), c.stored);
    }
}

}  // namespace
}  // namespace kelvara::test
