/*
 * Tests start-up. buildMainWindow must turn a factory that throws into a null window with exactly
 * one critical box, and hand back a window that builds without showing any box. The demo-data
 * tests check what layOutDemoData writes: the data link's encoding and text, the connection file's
 * permissions and contents, and a txt folder. They also check that a run never overwrites an
 * existing file and that a second run restores only the removed files. One test opens the window
 * on the demo folder and queries the ERP database.
 */
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <filesystem>

#include "AppTestSupport.h"
#include "app/FrmKelvara.h"
#include "app/Startup.h"
#include "batch/DemoData.h"
#include "db/packing/DataLink.h"
#include "util/Error.h"

namespace kelvara::test {
namespace {

using StartupTest = AppTest;

TEST_F(StartupTest, AWindowThatCannotBeBuiltStopsStartUpWithApplicationError) {
    // The factory throws kelvara::Error; the expected text puts the exception class and the module
    // name before the message and adds a final period.
    const std::unique_ptr<QWidget> window = buildMainWindow(
        []() -> std::unique_ptr<QWidget> { throw Error(QStringLiteral("Class not registered")); });
    EXPECT_EQ(window, nullptr);
    ASSERT_EQ(MessageBox::shown().size(), 1);
    const MessageBox::Shown& shown = MessageBox::shown().first();
    EXPECT_EQ(shown.title, QStringLiteral("Application Error"));
    EXPECT_EQ(shown.icon, QMessageBox::Critical);
    EXPECT_EQ(shown.buttons, QMessageBox::Ok);
    EXPECT_EQ(
        shown.text,
        QStringLiteral("Exception kelvara::Error in module test_app.\nClass not registered."));
}

TEST_F(StartupTest, ABuiltWindowIsHandedOver) {
    ProgramFolder folder;
    const std::unique_ptr<QWidget> window =
        buildMainWindow([&] { return std::make_unique<TFormKelvara>(folder.path()); });
    EXPECT_NE(window, nullptr);
    EXPECT_TRUE(boxTexts().isEmpty());
}

// Gives an empty array when the file cannot be opened, so a missing file matches none of the
// contents the tests expect.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_F(StartupTest, DemoDataGivesAWorkingProgramFolder) {
    TempFolder folder;
    layOutDemoData(folder.path());

    const QByteArray link = contents(folder.file(QStringLiteral("dblink.udl")));
    // The data link is UTF-16LE behind a byte-order mark; the two mark bytes are dropped before
    // the rest is decoded.
    ASSERT_TRUE(link.startsWith("\xFF\xFE"));
    EXPECT_EQ(QStringDecoder(QStringDecoder::Utf16LE).decode(link.mid(2)),
              QStringLiteral("[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
                             "Provider=SQLite;Data Source=packing.db\r\n"));

    const QString connections = folder.file(QStringLiteral("dbxconnections.ini"));
    // Exactly owner read and write, so no other user or group may read the connection settings.
    EXPECT_EQ(std::filesystem::status(connections.toStdString()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const QString ini = QString::fromUtf8(contents(connections));
    EXPECT_TRUE(ini.startsWith(QStringLiteral("[Tundrel]\n")));
    EXPECT_TRUE(ini.contains(QStringLiteral("\nDatabase=") +
                             folder.file(QStringLiteral("erp.fdb")) + u'\n'));
    EXPECT_TRUE(QString::fromUtf8(contents(folder.file(QStringLiteral("dbxdrivers.ini"))))
                    .contains(QStringLiteral("\nVendorLib=libfbclient.so.2\n")));
    // Where the first export goes while the packing line's input folder is absent.
    EXPECT_TRUE(QFileInfo(folder.file(QStringLiteral("txt"))).isDir());

    // The program on that folder: items at first start, and the ERP database answers.
    TFormKelvara window(folder.path());
    showAndRead(window);
    EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join(u'\n').toStdString();
    EXPECT_GT(window.dataSource().rowCount(), 0);
    // The ERP connection is queried directly through erpResult, to show that the demo ERP database
    // has PRODUCT rows.
    window.erpResult().setCommandText(QStringLiteral("SELECT COUNT(*) AS N FROM PRODUCT"));
    window.erpResult().open();
    EXPECT_GT(window.erpResult().fieldText(u"N").toInt(), 0);
}

TEST_F(StartupTest, DemoDataNeverReplacesAFile) {
    TempFolder folder;
    // Each of the five names is first filled with "mine", and every one must still hold exactly
    // that after layOutDemoData runs.
    const QStringList names{"dblink.udl", "packing.db", "erp.fdb", "dbxconnections.ini",
                            "dbxdrivers.ini"};
    for (const QString& name : names) {
        QFile file(folder.file(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("mine");
    }
    layOutDemoData(folder.path());
    for (const QString& name : names)
        EXPECT_EQ(contents(folder.file(name)), "mine") << name.toStdString();
}

TEST_F(StartupTest, DemoDataFillsInWhatIsMissing) {
    TempFolder folder;
    layOutDemoData(folder.path());
    QFile::remove(folder.file(QStringLiteral("dbxdrivers.ini")));
    // The packing database is read before the second run, so the comparison shows that restoring
    // the removed ini left the database byte for byte as it was.
    const QByteArray database = contents(folder.file(QStringLiteral("packing.db")));
    layOutDemoData(folder.path());
    EXPECT_TRUE(QFileInfo::exists(folder.file(QStringLiteral("dbxdrivers.ini"))));
    EXPECT_EQ(contents(folder.file(QStringLiteral("packing.db"))), database);
}

}  // namespace
}  // namespace kelvara::test
