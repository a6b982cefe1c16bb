#pragma once

#include <sys/stat.h>

#include <QString>
#include <optional>

namespace kelvara {

// Whether a user other than this process's user and root could change what a path leads to: the
// file itself or any folder on the way, links followed (and a link itself where others may
// replace it). What decides what the program runs or where its data goes (the client library, the
// files naming it, the data link, the drive map) passes this first.
//
// A folder others may write is fine on the way when it is sticky (/tmp) and owned by this user or
// root: others can then neither remove nor rename what this user or root keeps in it. A folder or
// file whose group may write it is fine only when the group is this user's own private group
// (named after the user, no other member) and no access control list widens it.
struct PathTrust {
    // Empty when the path is trusted; otherwise what can be changed by whom and what to do about
    // it, for the end of a message ("the folder \"/p\" can be changed by ...: chmod go-w \"/p\"").
    QString problem;
    // What the path leads to, when it exists.
    std::optional<struct stat> target;
};

// A path that does not exist is trusted unless others could make it (in a shared sticky folder);
// a path the walk cannot read is left to whatever opens it to report.
PathTrust checkPathTrust(const QString& path);

}  // namespace kelvara
