#include <QApplication>
#include <QLineEdit>
#include <QLocale>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include "AppTestSupport.h"
#include "app/DBGrid.h"
#include "app/DBNavigator.h"
#include "app/FrmKelvara.h"
#include "text/Regional.h"

namespace kelvara::test {
namespace {

// The work orders tab on one order row, under the regional settings a test gives.
class CellTypingTest : public AppTest {
protected:
    // A new file each time, holding the one row.
    void open(const RegionalSettings& regional) {
        window.reset();
        folder = std::make_unique<ProgramFolder>(QStringLiteral(
            "INSERT INTO [order] (update_flag, plu_no, order_qty) VALUES ('2', '100001', 12.5);"));
        window = std::make_unique<TFormKelvara>(folder->path(), regional);
        showActive(*window);
        child<QTabWidget>(*window, "PageControl1")->setCurrentIndex(2);
        grid = child<DBGrid>(*window, "DBGrid3");
        grid->setFocus();
        settle();
    }
    static void settle() {
        for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
    }
    // Types text key by key into the cell of column on the first row; the editor stays open.
    QLineEdit* typeInto(const char* column, const QString& text) {
        grid->setCurrentIndex(window->dataSource().index(
            0, window->currentTable().fieldIndex(QString::fromLatin1(column))));
        settle();
        QTest::keyClick(grid, text.at(0).toLatin1());
        QTest::keyClicks(QApplication::focusWidget(), text.mid(1));
        settle();
        return qobject_cast<QLineEdit*>(QApplication::focusWidget());
    }
    void post() {
        child<QToolButton>(*window, "Post")->click();
        settle();
    }
    QString stored(const char* column) const {
        return folder->query(QStringLiteral("SELECT %1 FROM [order]").arg(QLatin1String(column)))
            .join(u'|');
    }
    QString shown(const char* column) {
        return window->dataSource()
            .index(0, window->currentTable().fieldIndex(QString::fromLatin1(column)))
            .data()
            .toString();
    }

    std::unique_ptr<ProgramFolder> folder;
    std::unique_ptr<TFormKelvara> window;
    DBGrid* grid = nullptr;
};

// What the grid shows of a number can be typed back, and is stored as the same number.
TEST_F(CellTypingTest, NumbersAreTypedWithTheRegionalDecimalSeparator) {
    const RegionalSettings german = RegionalSettings::fromLocale(QLocale(QStringLiteral("de_DE")));
    ASSERT_EQ(german.decimalSeparator, u',');
    const struct Case {
        const char* name;
        RegionalSettings regional;
        const char* typed;
        const char* stored;  // the row's value after the post
        const char* shown;
        const char* error;  // the box, when the text is refused
    } cases[] = {
        {"decimal comma", german, "2,5", "2.5", "2,5", nullptr},
        {"decimal comma, shown form typed back", german, "12,5", "12.5", "12,5", nullptr},
        {"decimal comma, exponent", german, "1,5E-7", "1.5e-07", "1,5E-7", nullptr},
        {"decimal comma, a period as before", german, "2.5", "2.5", "2,5", nullptr},
        {"decimal comma, thousands", german, "1.234,5", "12.5", "12,5",
         "ADODataSet1: '1.234,5' is not a valid floating point value."},
        {"decimal period", RegionalSettings{}, "2.5", "2.5", "2.5", nullptr},
        {"decimal period, a comma", RegionalSettings{}, "2,5", "12.5", "12.5",
         "ADODataSet1: '2,5' is not a valid floating point value."},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        MessageBox::clearShown();
        open(test.regional);
        typeInto("order_qty", QString::fromLatin1(test.typed));
        post();
        if (test.error) {
            EXPECT_EQ(errorTexts(), QStringList{QString::fromLatin1(test.error)});
            child<QToolButton>(*window, "Cancel")->click();
            settle();
        } else {
            EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join(u'\n').toStdString();
        }
        EXPECT_EQ(stored("order_qty"), QString::fromLatin1(test.stored));
        EXPECT_EQ(shown("order_qty"), QString::fromLatin1(test.shown));
    }
}

// Typing stops at the column's declared size, and what was typed is stored.
TEST_F(CellTypingTest, TypingStopsAtTheColumnsSize) {
    open(RegionalSettings{});
    const struct Case {
        const char* column;
        QString typed;
        QString kept;
    } cases[] = {
        {"update_flag", QStringLiteral("2345"), QStringLiteral("2")},  // VARCHAR(1)
        {"route_no", QStringLiteral("123"), QStringLiteral("12")},     // VARCHAR(2)
        {"plu_no", QString(60, u'7'), QString(50, u'7')},              // VARCHAR(50)
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.column);
        QLineEdit* editor = typeInto(test.column, test.typed);
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->text(), test.kept);
        post();
        EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join(u'\n').toStdString();
        EXPECT_EQ(stored(test.column), test.kept);
    }
}

}  // namespace
}  // namespace kelvara::test
