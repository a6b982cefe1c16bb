#include "support/TestUser.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <QProcess>

namespace kelvara::test {

std::optional<TestUser> testUser() {
    static const char* const kName = "kelvara-test";
    if (::geteuid() != 0) return std::nullopt;
    if (!::getpwnam(kName)) {
        QProcess::execute(QStringLiteral("useradd"),
                          {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                           QString::fromLatin1(kName)});
    }
    const passwd* user = ::getpwnam(kName);
    if (!user) return std::nullopt;
    return TestUser{user->pw_uid, user->pw_gid};
}

std::function<void()> becomeUser(const TestUser& user) {
    return [uid = user.uid, gid = user.gid] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) _exit(99);
    };
}

}  // namespace kelvara::test
