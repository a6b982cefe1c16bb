// The window on a program folder whose packing database cannot be written: a file system mounted
// read-only and a full disk, each a real tmpfs (root mounts it; the window runs as root, which a
// read-only mount stops as it stops anyone).

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QToolButton>
#include <functional>

#include "AppTestSupport.h"
#include "app/FrmKelvara.h"
#include "support/PackingFixture.h"
#include "util/Error.h"

namespace kelvara::test {
namespace {

const QString kThreeItems = QStringLiteral(
    "INSERT INTO ITEM (YOBIDASHI_CODE, SYO_NAME_1) VALUES (1, 'a'), (2, 'b'), (3, 'c');");

// A small tmpfs of the test's own, unmounted with it.
class Tmpfs {
public:
    Tmpfs() {
        mounted_ = QProcess::execute(
                       QStringLiteral("mount"),
                       {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                        QStringLiteral("size=1m"), QStringLiteral("tmpfs"), folder_.path()}) == 0;
    }
    ~Tmpfs() {
        if (mounted_) QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), path()});
    }
    bool mounted() const { return mounted_; }
    const QString& path() const { return folder_.path(); }

private:
    TempFolder folder_;
    bool mounted_ = false;
};

void makeReadOnly(const QString& mount) {
    ASSERT_EQ(QProcess::execute(QStringLiteral("mount"),
                                {QStringLiteral("-o"), QStringLiteral("remount,ro"), mount}),
              0);
}

// Writes zeros until the file system refuses the next block.
void fill(const QString& mount) {
    QFile filler(mount + QStringLiteral("/filler"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, '\0');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
}

class ReadOnlyFolderTest : public AppTest {};

// Shown, saved as a file, and every write refused with the reason, said once at start.
TEST_F(ReadOnlyFolderTest, ADatabaseThatCannotBeWrittenIsShownAndSavedAndWritesAreRefused) {
    const struct Case {
        const char* what;
        std::function<void(const QString&)> makeUnwritable;
        const char* reason;  // %1: the mounted folder
    } cases[] = {
        {"read-only file system", makeReadOnly,
         "the file system that holds '%1' is mounted read-only"},
        {"full disk", fill, "the disk that holds '%1' is full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MessageBox::clearShown();
        Tmpfs mount;
        if (!mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs (needs root)";
        const QString database = mount.path() + QStringLiteral("/packing.db");
        createPackingDatabase(database, kThreeItems);
        writeDataLink(mount.path(), QStringLiteral("packing.db"));
        // The packing line's input folder lies elsewhere, as on a line's PC.
        const TempFolder driveD;
        ASSERT_TRUE(QDir().mkpath(driveD.file(QStringLiteral("Orlimba/Data/Input"))));
        QFile ini(mount.path() + QStringLiteral("/kelvara.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[Drives]\nD=%1\n").arg(driveD.path()).toUtf8());
        ini.close();
        c.makeUnwritable(mount.path());
        if (HasFatalFailure()) return;

        const QString notice =
            QStringLiteral(
                "The packing database '%1' can only be read: %2. Its tables are shown "
                "and can be saved as files; import, clear and changes are refused.")
                .arg(database, QString::fromUtf8(c.reason).arg(mount.path()));
        {
            TFormKelvara window(mount.path());
            showAndRead(window);
            ASSERT_EQ(MessageBox::shown().size(), 1) << boxTexts().join(u'\n').toStdString();
            EXPECT_EQ(MessageBox::shown()[0].icon, QMessageBox::Warning);
            EXPECT_EQ(MessageBox::shown()[0].text, notice);
            EXPECT_EQ(window.currentTable().recordCount(), 3);

            QTest::mouseClick(child<QToolButton>(window, "SpeedButton2"), Qt::LeftButton);
            const QStringList files = QDir(driveD.file(QStringLiteral("Orlimba/Data/Input")))
                                          .entryList(QDir::Files | QDir::NoDotAndDotDot);
            ASSERT_EQ(files.size(), 1) << boxTexts().join(u'\n').toStdString();
            QFile exported(driveD.file(QStringLiteral("Orlimba/Data/Input/")) + files[0]);
            ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
            EXPECT_EQ(exported.readAll().count("\r\n"), 3);

            MessageBox::clearShown();
            for (const char* button : {"SpeedButton1", "SpeedButton3"}) {
                QTest::mouseClick(child<QToolButton>(window, button), Qt::LeftButton);
            }
            // Refused before the clear's question is asked.
            EXPECT_EQ(boxTexts(), QStringList({notice, notice}));
            EXPECT_EQ(errorTexts(), QStringList({notice, notice}));
            try {
                window.currentTable().edit();
                ADD_FAILURE() << "an edit by hand was let through";
            } catch (const Error& error) {
                EXPECT_EQ(error.message() + u'.', notice);
            }
            EXPECT_EQ(window.currentTable().recordCount(), 3);
        }
        EXPECT_EQ(QFileInfo(database + QStringLiteral("-wal")).size(), 0);
    }
}

}  // namespace
}  // namespace kelvara::test
