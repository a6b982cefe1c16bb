/*
 * Tests MaskEdit, the date box, set up with the window's edit mask in a host beside a QLineEdit
 * that takes the focus when the box is left. One group of tests covers the mask's translation to a
 * Qt input mask, in which required and optional digit letters swap and "/" follows the date
 * separator. Another covers maskedText, which puts blanks ahead of the digits of each group. The
 * rest check the test made on leaving or pressing Enter, and Escape, which restores the text the
 * box held when it was entered.
 */
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "AppTestSupport.h"
#include "app/MaskEdit.h"

namespace kelvara::test {
namespace {

// Four required year digits, then optional month and day digits. As the tests show, the box gives
// Qt 9999/00/00 with '_' as the blank.
const QString kMask = QStringLiteral("!0000/99/99;1;_");

// The box as the window holds it, beside another control to leave it for.
class DateBoxTest : public AppTest {
protected:
    // Widgets parented to host are deleted with it. showActive lets focus changes deliver the
    // events the box tests on.
    void SetUp() override {
        AppTest::SetUp();
        auto* layout = new QVBoxLayout(&host);
        box = new MaskEdit(&host);
        box->setEditMask(kMask);
        other = new QLineEdit(&host);
        layout->addWidget(box);
        layout->addWidget(other);
        showActive(host);
    }

    // The text is set before the focus arrives, so it is the text the box is entered with, and the
    // cursor starts on the year's first digit.
    void startEditing(const QString& text) {
        box->setText(text);
        box->setFocus();
        box->setCursorPosition(0);
    }

    QWidget host;
    MaskEdit* box = nullptr;
    QLineEdit* other = nullptr;
};

// Qt takes 9 as a required digit and 0 as an optional one, the reverse of the edit mask's letters.
// maxLength is the 10 characters of the display, and maskedText shows each blank as a space.
TEST_F(DateBoxTest, RequiredAndOptionalDigitsMapOntoQtsReversedLetters) {
    EXPECT_EQ(box->inputMask(), QStringLiteral("9999/00/00;_"));
    EXPECT_EQ(box->maxLength(), 10);
    EXPECT_EQ(box->displayText(), QStringLiteral("____/__/__"));
    EXPECT_EQ(box->maskedText(), QStringLiteral("    /  /  "));
}

TEST_F(DateBoxTest, SlashStandsForTheRegionalSeparator) {
    struct Case {
        QChar separator;
        QString qtMask;
    };
    // ">" is a letter of Qt's own masks and must stay a fixed character.
    for (const Case& c :
         {Case{u'-', QStringLiteral("9999-00-00;_")}, Case{u'.', QStringLiteral("9999.00.00;_")},
          Case{u'>', QStringLiteral("9999\\>00\\>00;_")}}) {
        // The separator is stored in the mask; a date written with it counts as complete and reads
        // back unchanged.
        box->setDateSeparator(c.separator);
        EXPECT_EQ(box->inputMask(), c.qtMask);
        const QString date =
            QStringList{QStringLiteral("2024"), QStringLiteral("05"), QStringLiteral("01")}.join(
                c.separator);
        box->setText(date);
        EXPECT_EQ(box->maskedText(), date);
        EXPECT_TRUE(box->isComplete());
    }
}

// Typing "/" jumps to the next group, so "2024/5/1" leaves the 5 first in its group. The display
// shows "5_", but maskedText puts the blank first, " 5". Three year digits are incomplete and read
// " 202", while an empty month and day still count as complete.
TEST_F(DateBoxTest, TextPutsBlanksAheadOfTheDigitsOfEachGroup) {
    struct Case {
        const char* typed;
        const char* display;
        const char* text;
        bool complete;
    };
    const Case cases[] = {
        {"2024/5/1", "2024/5_/1_", "2024/ 5/ 1", true},
        {"20240501", "2024/05/01", "2024/05/01", true},
        {"2024", "2024/__/__", "2024/  /  ", true},
        {"202", "202_/__/__", " 202/  /  ", false},
        {"abc2024x12", "2024/12/__", "2024/12/  ", true},  // only digits go in
    };
    for (const Case& c : cases) {
        startEditing(QString());
        QTest::keyClicks(box, QString::fromLatin1(c.typed));
        EXPECT_EQ(box->displayText(), QString::fromLatin1(c.display)) << c.typed;
        EXPECT_EQ(box->maskedText(), QString::fromLatin1(c.text)) << c.typed;
        EXPECT_EQ(box->isComplete(), c.complete) << c.typed;
    }
}

TEST_F(DateBoxTest, LeavingWithARequiredDigitMissingRaisesAndTakesTheFocusBack) {
    startEditing(QStringLiteral("2024/05/01"));
    // With the cursor at 0, Delete clears the first required year digit, which makes the changed
    // text incomplete.
    QTest::keyClick(box, Qt::Key_Delete);  // the year's first digit
    other->setFocus();

    ASSERT_EQ(MessageBox::shown().size(), 1);
    const MessageBox::Shown& shown = MessageBox::shown().first();
    EXPECT_EQ(shown.text,
              QStringLiteral("Invalid input value.  Use escape key to abandon changes."));
    EXPECT_EQ(shown.icon, QMessageBox::Critical);
    EXPECT_EQ(shown.buttons, QMessageBox::Ok);
    // The box's title is the application's name.
    EXPECT_EQ(shown.title, QStringLiteral("test_app"));
    EXPECT_TRUE(box->hasFocus());
    // The focus returns with the cursor on the first position.
    EXPECT_EQ(box->cursorPosition(), 0);
}

TEST_F(DateBoxTest, OnlyAChangedTextIsTested) {
    struct Case {
        const char* name;
        QString start;
        const char* typed;
    };
    // Only a changed and incomplete text raises, so none of these three shows a box or keeps the
    // focus.
    const Case cases[] = {
        {"unchanged and incomplete", QString(), ""},
        {"changed and complete", QStringLiteral("2024/05/01"), "1999"},
        {"changed, month and day left empty", QString(), "2024"},
    };
    for (const Case& c : cases) {
        startEditing(c.start);
        QTest::keyClicks(box, QString::fromLatin1(c.typed));
        other->setFocus();
        EXPECT_TRUE(other->hasFocus()) << c.name;
        EXPECT_TRUE(boxTexts().isEmpty()) << c.name;
    }
}

TEST_F(DateBoxTest, EnterTestsAtOnce) {
    // Enter runs the same test without leaving: "20" fails and the focus stays. The cursor stays
    // after the 20, so typing "24" completes the year and the next Enter passes.
    startEditing(QString());
    QTest::keyClicks(box, QStringLiteral("20"));
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(
        boxTexts(),
        QStringList{QStringLiteral("Invalid input value.  Use escape key to abandon changes.")});
    EXPECT_TRUE(box->hasFocus());

    MessageBox::clearShown();
    QTest::keyClicks(box, QStringLiteral("24"));
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_TRUE(boxTexts().isEmpty());
}

TEST_F(DateBoxTest, EscapeRestoresTheTextBeforeTheChange) {
    startEditing(QStringLiteral("2024/05/01"));
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, QStringLiteral("1"));
    // The refused leave keeps the focus and the edited text, so Escape still has the pre-edit text
    // to restore.
    other->setFocus();  // rejected: the focus comes back and the change is kept
    ASSERT_TRUE(box->hasFocus());
    EXPECT_EQ(box->displayText(), QStringLiteral("1___/__/__"));

    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_EQ(box->displayText(), QStringLiteral("2024/05/01"));
    // After Escape the box is unmodified, so leaving it raises nothing.
    EXPECT_FALSE(box->isModified());
    MessageBox::clearShown();
    other->setFocus();
    EXPECT_TRUE(other->hasFocus());
    EXPECT_TRUE(boxTexts().isEmpty());
}

TEST_F(DateBoxTest, EscapeRestoresTheTextTheBoxWasEnteredWith) {
    startEditing(QString());
    QTest::keyClicks(box, QStringLiteral("2024/5"));
    // "2024/5" is complete, so this leave passes. Entering the box again takes "2024/5_/__" as the
    // text Escape returns to, not the empty start.
    other->setFocus();
    box->setFocus();
    QTest::keyClicks(box, QStringLiteral("99"));
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_EQ(box->displayText(), QStringLiteral("2024/5_/__"));
}

}  // namespace
}  // namespace kelvara::test
