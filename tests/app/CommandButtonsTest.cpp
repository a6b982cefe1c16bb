#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "AppTestSupport.h"
#include "app/FrmKelvara.h"

namespace kelvara::test {
namespace {

class FixedClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)); }
};

const char* const kRows =
    "INSERT INTO ITEM (YOBIDASHI_CODE, SYO_NAME_1) VALUES (1, 'a'), (2, '蘋果');"
    "INSERT INTO shop (TENPO_CODE, TENPO_NAME) VALUES (7, '中山店');"
    "INSERT INTO [order] (plu_no, order_qty) VALUES ('100001', 12.5);";

class CommandButtonsTest : public AppTest {
protected:
    CommandButtonsTest() : window(folder.path()) {
        window.setClock(clock);
        window.show();
        QDir(folder.path()).mkdir(QStringLiteral("txt"));
    }
    void selectTab(int tab) { child<QTabWidget>(window, "PageControl1")->setCurrentIndex(tab); }
    void click(const char* button) {
        QTest::mouseClick(child<QToolButton>(window, button), Qt::LeftButton);
    }
    QByteArray exported(const QString& name) {
        QFile file(folder.path() + QStringLiteral("/txt/") + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    ProgramFolder folder{QString::fromUtf8(kRows)};
    FixedClock clock;
    TFormKelvara window;
};

TEST_F(CommandButtonsTest, SaveWritesTheActiveTabsTableIntoTheFallbackFolder) {
    click("SpeedButton2");
    EXPECT_EQ(exported(QStringLiteral("Item20240305140709.TXT")).count("\r\n"), 2);
    EXPECT_EQ(child<QProgressBar>(window, "ProgressBar1")->maximum(), 2);

    selectTab(1);
    child<QCheckBox>(window, "CheckBox1")->setChecked(true);
    click("SpeedButton2");
    EXPECT_EQ(exported(QStringLiteral("Shop20240305140709.TXT")),
              QByteArray("TENPO_CODE,HAISO_ROOT,TENPO_JUN,ROSEN_NUMBER,FORMAT_NUMBER,TENPO_NAME,"
                         "SEISAN_JUN,SEISAN_BLOCK\r\n7,,,,,\xA4\xA4\xA4\x73\xA9\xB1,,\r\n"));
    EXPECT_TRUE(boxTexts().isEmpty());
}

TEST_F(CommandButtonsTest, SaveWithoutTheFallbackFolderShowsTheCreationError) {
    QDir(folder.path()).rmdir(QStringLiteral("txt"));
    click("SpeedButton2");
    ASSERT_EQ(boxTexts().size(), 1);
    EXPECT_TRUE(boxTexts()[0].startsWith(
        QStringLiteral("Cannot create file \"%1/txt/Item20240305140709.TXT\". ")
            .arg(QDir(folder.path()).absolutePath())))
        << boxTexts()[0].toStdString();
    EXPECT_FALSE(QDir(folder.path() + QStringLiteral("/txt")).exists());
}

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

// The real dialog: Escape refuses, Enter agrees, and Yes is the default button.
TEST_F(CommandButtonsTest, TheClearDialogTakesEscapeAsNoAndEnterAsYes) {
    MessageBox::setHeadless(false);
    const auto pressOnDialog = [](Qt::Key key) {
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
    pressOnDialog(Qt::Key_Escape);
    click("SpeedButton3");
    EXPECT_EQ(folder.query(QStringLiteral("select count(*) from ITEM")).value(0), u"2");
    pressOnDialog(Qt::Key_Return);
    click("SpeedButton3");
    EXPECT_EQ(folder.query(QStringLiteral("select count(*) from ITEM")).value(0), u"0");
    MessageBox::setHeadless(true);
}

}  // namespace
}  // namespace kelvara::test
