/*
 * Tests how programFolder picks the folder the program keeps its data in. A given --folder always
 * wins. After that comes the executable's folder if it holds a dblink.udl, then
 * $XDG_DATA_HOME/kelvara when that variable is an absolute path, then ~/.local/share/kelvara under
 * HOME. Each case sets XDG_DATA_HOME through ScopedVariable and checks that the folder returned is
 * a directory afterwards. A second test makes the data folder's parent a plain file and expects
 * the refusal text.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <functional>
#include <optional>

#include "ScopedVariable.h"
#include "batch/ProgramFolder.h"
#include "support/ErrorCapture.h"
#include "support/TempFolder.h"

namespace kelvara::test {
namespace {

TEST(ProgramFolder, TheOptionThenAPortableFolderThenTheUsersDataFolder) {
    TempFolder given, portable, installed, home, dataHome;
    touch(portable.file(QStringLiteral("dblink.udl")));
    // HOME points at a temporary folder, so the last fallback lands there and not in the real
    // home.
    const ScopedVariable homeVariable("HOME", home.path());
    const QString homeFolder = home.file(QStringLiteral(".local/share/kelvara"));
    const QString dataHomeFolder = dataHome.file(QStringLiteral("kelvara"));
    struct Case {
        const char* what;
        QString given;
        QString executableFolder;
        // std::nullopt unsets the variable for that case, which differs from setting it to an
        // empty string.
        std::optional<QString> xdgDataHome;
        QString expected;
    } cases[] = {
        {"--folder, even beside a data link file", given.path(), portable.path(), {}, given.path()},
        {"--folder without a data link file", given.path(), installed.path(), {}, given.path()},
        {"the executable's folder with a data link file",
         {},
         portable.path(),
         dataHome.path(),
         portable.path()},
        {"XDG_DATA_HOME", {}, installed.path(), dataHome.path(), dataHomeFolder},
        {"no XDG_DATA_HOME", {}, installed.path(), std::nullopt, homeFolder},
        {"a relative XDG_DATA_HOME is ignored",
         {},
         installed.path(),
         QStringLiteral("rel"),
         homeFolder},
    };
    for (const Case& c : cases) {
        // Declared inside the loop so each case's value is undone before the next case sets its
        // own.
        const ScopedVariable xdg("XDG_DATA_HOME", c.xdgDataHome);
        EXPECT_EQ(programFolder(c.given, c.executableFolder), c.expected) << c.what;
        EXPECT_TRUE(QFileInfo(c.expected).isDir()) << c.what;
    }

    // A relative --folder is the working directory's.
    EXPECT_EQ(programFolder(QStringLiteral("sub"), installed.path()),
              QDir::current().absoluteFilePath(QStringLiteral("sub")));
}

TEST(ProgramFolder, AUserDataFolderThatCannotBeMadeIsAnError) {
    TempFolder installed, home;
    // A plain file stands where the folder's parent should be, so "plain/kelvara" cannot be made.
    touch(home.file(QStringLiteral("plain")));
    const ScopedVariable xdg("XDG_DATA_HOME", home.file(QStringLiteral("plain")));
    EXPECT_EQ(errorOf([&] { programFolder({}, installed.path()); }),
              QStringLiteral("Cannot create folder \"%1\"")
                  .arg(home.file(QStringLiteral("plain/kelvara"))));
}

}  // namespace
}  // namespace kelvara::test
