/*
 * Supplies a second, unprivileged user and the means to run a child process as that user, so tests
 * can check that file and folder modes really limit access.
 */
#include "support/TestUser.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <map>

#include "support/TempFolder.h"

namespace kelvara::test {

std::optional<TestUser> testUser() {
    static const char* const kName = "kelvara-test";
    // Only root can add a user or switch a child process to one.
    if (::geteuid() != 0) return std::nullopt;
    if (!::getpwnam(kName)) {
        QProcess::execute(QStringLiteral("useradd"),
                          {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                           QString::fromLatin1(kName)});
    }
    // Looked up again because useradd may fail and leave no such user.
    const passwd* user = ::getpwnam(kName);
    if (!user) return std::nullopt;
    return TestUser{user->pw_uid, user->pw_gid};
}

QString reachableProgram(const QString& program) {
    static const TempFolder folder;
    static std::map<QString, QString> copies;
    auto [copy, made] = copies.try_emplace(program, folder.file(QFileInfo(program).fileName()));
    if (made) {
        ::chmod(QFile::encodeName(folder.path()).constData(), 0755);
        QFile::copy(program, copy->second);
    }
    return copy->second;
}

std::function<void()> becomeUser(const TestUser& user) {
    return [uid = user.uid, gid = user.gid] {
        // setgroups and setgid need root, so they run before setuid gives it up; _exit ends the
        // child without running the parent's exit handlers.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) _exit(99);
    };
}

}  // namespace kelvara::test
