// The files that decide what the program runs or where its data goes, as another user of the
// machine (the tests' second account) may leave them: open to others, theirs, behind their links.

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "BatchTestSupport.h"
#include "support/TempFolder.h"

namespace kelvara::test {
namespace {

// Replaces the file's content with bytes. The ASSERTs end only this helper on failure, because a
// failing ASSERT returns from the void function that holds it, not from the calling test.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The path goes through the file system's encoding, and a failure names the path in the test
// output.
void changeMode(const QString& path, mode_t mode) {
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

// lchown changes the owner of a symbolic link itself rather than its target, which the link test
// needs; on plain files and folders it acts as chown would.
void changeOwner(const QString& path, uid_t uid, gid_t gid) {
    ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), uid, gid), 0) << path.toStdString();
}

// The client library file itself, wherever the system's search finds it.
QString installedClientLibrary() {
    // Searches the multiarch folders for x86-64 and ARM64 first, then /usr/lib64 and /usr/lib, and
    // takes the first match, resolved to its canonical path; an empty result makes the caller
    // skip.
    for (const char* folder :
         {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib64", "/usr/lib"}) {
        const QFileInfo library(QLatin1String(folder) + QStringLiteral("/libfbclient.so.2"));
        if (library.exists()) return library.canonicalFilePath();
    }
    return {};
}

using TrustedFilesTest = AppTest;

// Each case leaves one thing another user could change; the run stops before the library is
// loaded (a file that is no library would say so) and names what to change.
TEST_F(TrustedFilesTest, FilesOthersCouldChangeAreRefusedWithWhatToChange) {
    // The ownership cases need a second account, and it exists only when the tests can make it, so
    // without it the whole test is skipped.
    const std::optional<TestUser> other = testUser();
    if (!other) GTEST_SKIP() << "needs root to make a second user";
    // Owned by the other user and writable by all, so a case that points a library into it meets a
    // folder someone else controls.
    const TempFolder shared;  // /tmp-like: a folder of the other user's, open to all
    changeMode(shared.path(), 0777);
    changeOwner(shared.path(), other->uid, other->gid);

    const struct Case {
        const char* what;
        // Makes the change in the folder; returns the program's argument list.
        std::function<void(const QString& folder)> change;
        // The message after "import stores: ", with %1 for the folder.
        QString message;
        // Set only for the connections case: at mode 0602 others may read that file, so the
        // password warning comes before the refusal.
        bool passwordWarned = false;  // the connections file is open to others too
    } cases[] = {
        {"a drivers file anyone may write",
         [](const QString& f) { changeMode(f + QStringLiteral("/dbxdrivers.ini"), 0666); },
         QStringLiteral("Not using \"%1/dbxdrivers.ini\": the file \"%1/dbxdrivers.ini\" can be "
                        "changed by users other than you and root (mode 0666): chmod go-w "
                        "\"%1/dbxdrivers.ini\"")},
        {"a drivers file of another user",
         [&](const QString& f) {
             changeOwner(f + QStringLiteral("/dbxdrivers.ini"), other->uid, other->gid);
         },
         QStringLiteral("Not using \"%1/dbxdrivers.ini\": the file \"%1/dbxdrivers.ini\" belongs "
                        "to user kelvara-test, who can change it: as root, chown root "
                        "\"%1/dbxdrivers.ini\"")},
        {"a drivers file its group may write, a group of others",
         [&](const QString& f) {
             // Owner root but group the other user's, with group write, so the group counts as
             // others; contrast the private-group case in TheOperatorsOwnLayoutsPass, which
             // passes.
             changeOwner(f + QStringLiteral("/dbxdrivers.ini"), 0, other->gid);
             changeMode(f + QStringLiteral("/dbxdrivers.ini"), 0664);
         },
         QStringLiteral("Not using \"%1/dbxdrivers.ini\": the file \"%1/dbxdrivers.ini\" can be "
                        "changed by users other than you and root (mode 0664): chmod go-w "
                        "\"%1/dbxdrivers.ini\"")},
        {"a connections file others may write",
         [](const QString& f) { changeMode(f + QStringLiteral("/dbxconnections.ini"), 0602); },
         QStringLiteral("Not using \"%1/dbxconnections.ini\": the file "
                        "\"%1/dbxconnections.ini\" can be changed by users other than you and "
                        "root (mode 0602): chmod go-w \"%1/dbxconnections.ini\""),
         true},
        {"a program folder anyone may write, every file the operator's alone",
         [](const QString& f) {
             // Every file but the executable is narrowed to 0600, so only the folder's 0777 is at
             // fault and the message names the folder, not a file.
             for (const QString& name : QDir(f).entryList(QDir::Files)) {
                 if (name != QStringLiteral("kelvara")) changeMode(f + u'/' + name, 0600);
             }
             changeMode(f, 0777);
         },
         QStringLiteral("Not using \"%1/dblink.udl\": the folder \"%1\" can be changed by users "
                        "other than you and root (mode 0777): chmod go-w \"%1\"")},
        {"a program folder of another user",
         [&](const QString& f) { changeOwner(f, other->uid, other->gid); },
         QStringLiteral("Not using \"%1/dblink.udl\": the folder \"%1\" belongs to user "
                        "kelvara-test, who can change it: as root, chown root \"%1\"")},
        {"a data link file anyone may write",
         [](const QString& f) { changeMode(f + QStringLiteral("/dblink.udl"), 0646); },
         QStringLiteral("Not using \"%1/dblink.udl\": the file \"%1/dblink.udl\" can be changed "
                        "by users other than you and root (mode 0646): chmod go-w "
                        "\"%1/dblink.udl\"")},
        {"a drive map anyone may write",
         [](const QString& f) {
             // Writes a drive map with a [Drives] section before opening it to others, so the
             // refusal comes from its mode.
             writeBytes(f + QStringLiteral("/kelvara.ini"), "[Drives]\nD=/srv/d\n");
             changeMode(f + QStringLiteral("/kelvara.ini"), 0666);
         },
         QStringLiteral("Not using \"%1/kelvara.ini\": the file \"%1/kelvara.ini\" can be "
                        "changed by users other than you and root (mode 0666): chmod go-w "
                        "\"%1/kelvara.ini\"")},
        {"a library in another user's open folder",
         [&](const QString& f) {
             // The content is no library, so if the program tried to load it the error would say
             // so rather than give this refusal; the match proves the check comes before loading.
             writeBytes(shared.path() + QStringLiteral("/evil.so"), "no library");
             writeBytes(
                 f + QStringLiteral("/dbxdrivers.ini"),
                 "[Interbase]\nVendorLib=" + QFile::encodeName(shared.path()) + "/evil.so\n");
         },
         QStringLiteral(
             "Not loading the client library \"<shared>/evil.so\": the folder \"<shared>\" "
             "belongs to user kelvara-test, who can change it: as root, chown root "
             "\"<shared>\"")},
        {"a library of another user's in the program folder",
         [&](const QString& f) {
             // VendorLib "./lib/evil.so" resolves against the program folder, so the message shows
             // it under %1 even though the path is relative.
             QDir(f).mkdir(QStringLiteral("lib"));
             writeBytes(f + QStringLiteral("/lib/evil.so"), "no library");
             changeOwner(f + QStringLiteral("/lib/evil.so"), other->uid, other->gid);
             writeBytes(f + QStringLiteral("/dbxdrivers.ini"),
                        "[Interbase]\nVendorLib=./lib/evil.so\n");
         },
         QStringLiteral("Not loading the client library \"%1/lib/evil.so\": the file "
                        "\"%1/lib/evil.so\" belongs to user kelvara-test, who can change it: as "
                        "root, chown root \"%1/lib/evil.so\"")},
        {"a library not there, in another user's open folder",
         [&](const QString& f) {
             writeBytes(
                 f + QStringLiteral("/dbxdrivers.ini"),
                 "[Interbase]\nVendorLib=" + QFile::encodeName(shared.path()) + "/later.so\n");
             // Root-owned with the sticky bit, the shared folder is no other user's, yet anyone
             // may create names in it; a missing library could appear there later, which gives the
             // third kind of refusal.
             changeOwner(shared.path(), 0, 0);
             changeMode(shared.path(), 01777);
         },
         QStringLiteral(
             "Not loading the client library \"<shared>/later.so\": \"<shared>/later.so\" does "
             "not exist, and other users may make it in the shared folder \"<shared>\": keep "
             "it in a folder of your own.")},
    };
    // Each case gets a fresh BatchFolder, so one case's changes never reach the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BatchFolder folder;
        // The canonical path is used because the messages show resolved paths; a folder reached
        // through a link would not match.
        const QString path = folder.canonicalPath();
        c.change(path);
        const BatchRun run = runProgram(folder.program(), {"import", "stores"});
        EXPECT_EQ(run.exitCode, 1);
        const QString warning =
            c.passwordWarned ? QStringLiteral(
                                   "kelvara: warning: \"%1/dbxconnections.ini\" holds the ERP "
                                   "password and other users may read or change it: chmod 600 "
                                   "\"%1/dbxconnections.ini\"\n")
                                   .arg(path)
                             : QString();
        QString message = c.message.arg(path);
        // Cases that name the shared folder use <shared> instead of %1, filled in after %1 takes
        // the program folder.
        message.replace(QStringLiteral("<shared>"), shared.path());
        EXPECT_EQ(run.err, warning + QStringLiteral("import stores: ") + message + u'\n');
        changeMode(path, 0700);  // for the folder's removal
        // The last case hands the shared folder to root with mode 01777, so it is put back to the
        // other user's 0777 after every case to keep each case's starting point the same.
        changeOwner(shared.path(), other->uid, other->gid);
        changeMode(shared.path(), 0777);
    }
}

// A link in a shared folder can be replaced by its owner: another user's link to the program
// folder is refused, root's is followed.
TEST_F(TrustedFilesTest, ALinkInASharedFolderIsFollowedOnlyWhenItIsNoOtherUsers) {
    const std::optional<TestUser> other = testUser();
    if (!other) GTEST_SKIP() << "needs root to make a second user";
    const BatchFolder folder;
    // The process id in the name keeps concurrent test runs from colliding in the temporary
    // folder.
    const QString link =
        QDir::tempPath() + QStringLiteral("/kelvara-link-") + QString::number(::getpid());
    ASSERT_TRUE(QFile::link(folder.canonicalPath(), link));
    // The guard removes the link however the test ends, including an early return from a failed
    // ASSERT.
    const auto removeLink = qScopeGuard([&] { QFile::remove(link); });

    // With its owner the other user, that user could replace the link, so the run must refuse even
    // though the link's target is the operator's.
    changeOwner(link, other->uid, other->gid);
    const BatchRun refused = runProgram(folder.program(), {"--folder", link, "import", "stores"});
    EXPECT_EQ(refused.exitCode, 1);
    // %1 is the link as given on the command line and %2 its absolute form, which the message
    // names when telling what to chown.
    EXPECT_EQ(refused.err,
              QStringLiteral("import stores: Not using \"%1/dblink.udl\": the link \"%2\" belongs "
                             "to user kelvara-test, who can change it: as root, chown root "
                             "\"%2\"\n")
                  .arg(link, QFileInfo(link).absoluteFilePath()));

    // The same link owned by root passes, which shows the refusal depended only on the link's
    // owner.
    changeOwner(link, 0, 0);
    const BatchRun done = runProgram(folder.program(), {"--folder", link, "import", "stores"});
    EXPECT_EQ(done.exitCode, 0) << done.err.toStdString();
}

// What passes: the operator's own group may write where it is the operator's private group; a
// relative VendorLib with a slash is the program folder's, whatever the working directory; the
// demo data laid out under a umask that lets everyone write.
TEST_F(TrustedFilesTest, TheOperatorsOwnLayoutsPass) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, whose private group is root";
    // These runs must really load the client library and succeed, so they need the installed one.
    const QString library = installedClientLibrary();
    if (library.isEmpty()) GTEST_SKIP() << "libfbclient.so.2 is not where the system keeps it";
    {
        SCOPED_TRACE("the private group may write");
        const BatchFolder folder;
        // The folder and drivers file are group-writable, but the group is root's own, so the run
        // must succeed.
        changeMode(folder.canonicalPath(), 0770);
        changeMode(folder.canonicalPath() + QStringLiteral("/dbxdrivers.ini"), 0664);
        const BatchRun run = runProgram(folder.program(), {"import", "stores"});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    }
    {
        SCOPED_TRACE("a relative VendorLib");
        const BatchFolder folder;
        QDir(folder.path()).mkdir(QStringLiteral("lib"));
        // The library is copied into lib/ so that the relative VendorLib below finds a real client
        // library.
        ASSERT_TRUE(QFile::copy(library, folder.path() + QStringLiteral("/lib/libfbclient.so.2")));
        // VendorLib has a slash but no leading "./" and still resolves against the program folder,
        // whatever working directory runProgram gives the child.
        writeBytes(folder.path() + QStringLiteral("/dbxdrivers.ini"),
                   "[Interbase]\nVendorLib=lib/libfbclient.so.2\n");
        const BatchRun run = runProgram(folder.program(), {"import", "stores"});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        // An empty stderr means no warning either, not just a zero exit code.
        EXPECT_EQ(run.err, QString());
    }
    {
        SCOPED_TRACE("the demo data under umask 000");
        const TempFolder home;
        const QString folder = home.path() + QStringLiteral("/demo");
        const BatchRun demo =
            runProgram(QStringLiteral(KELVARA_DEMO_DATA_EXECUTABLE), {folder}, [] { ::umask(0); });
        ASSERT_EQ(demo.exitCode, 0) << demo.err.toStdString();
        const BatchRun run = runProgram(QStringLiteral(KELVARA_EXECUTABLE),
                                        {"--folder", folder, "import", "items", "export", "items"});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(run.err, QString());
    }
}

}  // namespace
}  // namespace kelvara::test
