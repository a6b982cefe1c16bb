// The program's own window, run as another user of the machine on a program folder that user may
// not write, as an operator meets it: the boxes as the window manager shows them.

#include <grp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <cstdlib>

#include "AppTestSupport.h"
#include "Operator.h"
#include "WindowProgram.h"
#include "support/PackingFixture.h"
#include "support/TestUser.h"

namespace kelvara::test {
namespace {

const QString kErrorTitle = QStringLiteral("kelvara");

bool handTo(const TestUser& user, const QString& path) {
    return QProcess::execute(QStringLiteral("chown"),
                             {QStringLiteral("-R"),
                              QStringLiteral("%1:%2").arg(user.uid).arg(user.gid), path}) == 0;
}

int storedRows(const QString& database) {
    sqlite3* db = nullptr;
    int rows = -1;
    if (sqlite3_open_v2(database.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_exec(
            db, "SELECT count(*) FROM ITEM",
            [](void* count, int, char** values, char**) {
                *static_cast<int*>(count) = std::atoi(values[0]);
                return 0;
            },
            &rows, nullptr);
    }
    sqlite3_close(db);
    return rows;
}

QStringList titlesOf(const WindowProgram& program) {
    QStringList titles;
    for (const WindowProgram::Window& window : program.visibleWindows()) titles << window.title;
    return titles;
}

// What the operator may not write: the program folder, or only the database in it, a WAL file of
// another user's that SQLite opens read-only when asked to write it, without a word.
enum class Unwritable { Folder, DatabaseFile };

// One box at start, then the tables; save writes the file, import and clear are refused with a
// box of their own, the clear before its question.
void expectReadOnlyWithOneNoticeAndSaving(Unwritable unwritable) {
    const std::optional<TestUser> user = testUser();
    if (!user) GTEST_SKIP() << "needs root to make a second user";
    const QPoint saveButton = WindowProgram::placeInWindow("SpeedButton2");
    const QPoint importButton = WindowProgram::placeInWindow("SpeedButton1");
    const QPoint clearButton = WindowProgram::placeInWindow("SpeedButton3");

    const TempFolder root;  // mode 0700, root's: opened up for the user to pass through
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    const QString folder = root.file(QStringLiteral("program"));
    const QString input = root.file(QStringLiteral("d/Orlimba/Data/Input"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QDir().mkpath(input));
    const QString database = folder + QStringLiteral("/packing.db");
    createPackingDatabase(database, QStringLiteral("INSERT INTO ITEM (YOBIDASHI_CODE) VALUES (1), "
                                                   "(2), (3);"));
    writeDataLink(folder, QStringLiteral("packing.db"));
    QFile ini(folder + QStringLiteral("/kelvara.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[Drives]\nD=%1\n").arg(root.file(QStringLiteral("d"))).toUtf8());
    ini.close();
    ASSERT_TRUE(handTo(*user, folder));
    ASSERT_TRUE(handTo(*user, root.file(QStringLiteral("d"))));
    if (unwritable == Unwritable::Folder) {
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    } else {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(database.toUtf8().constData(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        ASSERT_EQ(::chown(QFile::encodeName(database).constData(), 0, 0), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(database).constData(), 0644), 0);
    }

    WindowProgram program(
        folder, {QStringLiteral("HOME=%1").arg(root.path())}, [uid = user->uid, gid = user->gid] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) _exit(99);
        });
    // The notice comes before the window, once.
    ASSERT_FALSE(program.waitForWindow(kErrorTitle).isEmpty()) << program.output().toStdString();
    op::keys({QStringLiteral("Return")});
    const QString window = program.waitForMainWindow();
    ASSERT_FALSE(window.isEmpty());
    QTest::qWait(1000);
    EXPECT_EQ(titlesOf(program).count(kErrorTitle), 0) << "a second box at start";

    WindowProgram::click(window, saveButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QDir(input).isEmpty(); }));
    const QStringList files = QDir(input).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    QFile saved(input + u'/' + files[0]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved.size() > 0; }));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll().count("\r\n"), 3);

    for (const QPoint& refused : {importButton, clearButton}) {
        WindowProgram::click(window, refused);
        const QString box = program.waitForWindow(kErrorTitle);
        ASSERT_FALSE(box.isEmpty());
        EXPECT_FALSE(titlesOf(program).contains(QStringLiteral("Confirm")));
        op::keys({QStringLiteral("Return")});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !titlesOf(program).contains(kErrorTitle); }));
    }
    EXPECT_EQ(storedRows(database), 3);
    EXPECT_EQ(QFileInfo(database + QStringLiteral("-wal")).size(), 0);
}

TEST(ReadOnlyWindowTest, AFolderTheOperatorMayNotWriteOpensReadOnlyWithOneNoticeAndSaves) {
    expectReadOnlyWithOneNoticeAndSaving(Unwritable::Folder);
}

TEST(ReadOnlyWindowTest, ADatabaseFileTheOperatorMayNotWriteOpensReadOnlyWithOneNoticeAndSaves) {
    expectReadOnlyWithOneNoticeAndSaving(Unwritable::DatabaseFile);
}

}  // namespace
}  // namespace kelvara::test
