#pragma once

#include <sys/types.h>

#include <QString>
#include <functional>
#include <optional>

namespace kelvara::test {

// A second user of the machine, "kelvara-test", made when missing: only root can make it, and only
// as another user is a folder's or file's mode a real limit.
struct TestUser {
    uid_t uid;
    gid_t gid;
};
std::optional<TestUser> testUser();
// For a child process before it runs a program: becomes user, without root's groups.
std::function<void()> becomeUser(const TestUser& user);
// A copy of a program of the build tree that the second user can run: the tree may lie where
// only root may enter (/root/project on a fresh machine). Made once a process.
QString reachableProgram(const QString& program);

}  // namespace kelvara::test
