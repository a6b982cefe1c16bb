/*
 * Decides whether a path can be relied on. It walks the path from the root one component at a time
 * with lstat and follows each symbolic link by hand. Every folder and the final object are checked
 * for an owner other than this user or root, and for write access by others. The result names the
 * first such problem, or else carries the final object's status, or carries neither when a system
 * call fails.
 */
#include "util/TrustedPath.h"

#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QByteArray>
#include <QByteArrayList>
#include <QFile>
#include <cerrno>
#include <vector>

namespace kelvara {

namespace {

// As the kernel allows in one path.
constexpr int kMaxLinks = 40;

QString userName(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        return QString::fromLocal8Bit(found->pw_name);
    }
    return QString::number(uid);
}

bool trustedOwner(uid_t owner) { return owner == 0 || owner == geteuid(); }

// A user private group: named after this user, with no member but this user.
bool ownPrivateGroup(gid_t gid) {
    const QString user = userName(geteuid());
    std::vector<char> buffer(65536);
    group entry{};
    group* found = nullptr;
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
    if (QString::fromLocal8Bit(found->gr_name) != user) return false;
    // A group with no listed members passes; any member other than this user makes the group
    // shared.
    for (char** member = found->gr_mem; *member; ++member) {
        if (QString::fromLocal8Bit(*member) != user) return false;
    }
    return true;
}

// With an access control list the group bits are its mask: a named user may write through them.
bool hasAccessList(const QByteArray& path) {
    return lgetxattr(path.constData(), "system.posix_acl_access", nullptr, 0) >= 0;
}

bool writableByOthers(const QByteArray& path, const struct stat& status) {
    if (status.st_mode & S_IWOTH) return true;
    // Group write is harmless only in this user's private group and without an access list, whose
    // mask would let named users write.
    if (!(status.st_mode & S_IWGRP)) return false;
    return hasAccessList(path) || !ownPrivateGroup(status.st_gid);
}

bool sharedSticky(const QByteArray& path, const struct stat& status) {
    // A sticky folder that others may write, such as a root-owned /tmp with mode 1777, counts as
    // shared rather than as a problem.
    return S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) && writableByOthers(path, status);
}

QString quoted(const QByteArray& path) { return u'"' + QFile::decodeName(path) + u'"'; }

QString kindOf(const struct stat& status) {
    if (S_ISDIR(status.st_mode)) return QStringLiteral("folder");
    if (S_ISLNK(status.st_mode)) return QStringLiteral("link");
    return QStringLiteral("file");
}

QString foreignOwner(const QByteArray& path, const struct stat& status) {
    return QStringLiteral("the %1 %2 belongs to user %3, who can change it: as root, chown %4 %2")
        .arg(kindOf(status), quoted(path), userName(status.st_uid), userName(geteuid()));
}

// Whether others could change the object itself; a sticky folder of this user's or root's only
// lets them add entries of their own, which the walk then refuses to follow.
QString objectProblem(const QByteArray& path, const struct stat& status) {
    if (!trustedOwner(status.st_uid)) return foreignOwner(path, status);
    if (!sharedSticky(path, status) && writableByOthers(path, status)) {
        // The mode is printed as four octal digits: a folder of mode 040775 shows "0775".
        return QStringLiteral(
                   "the %1 %2 can be changed by users other than you and root (mode %3): chmod "
                   "go-w %2")
            .arg(kindOf(status), quoted(path))
            .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
    }
    return {};
}

QByteArray joined(const QByteArray& folder, const QByteArray& name) {
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

QByteArray parentOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// Pushes the components of path onto the stack, first component last.
void pushComponents(QByteArrayList& stack, const QByteArray& path) {
    // Example: "a/./b//c" pushes c, b, a, so a is taken first. Empty parts and "." are dropped,
    // while ".." stays for the walk.
    const QByteArrayList parts = path.split('/');
    for (auto part = parts.crbegin(); part != parts.crend(); ++part) {
        if (!part->isEmpty() && *part != ".") stack.append(*part);
    }
}

}  // namespace

PathTrust checkPathTrust(const QString& path) {
    QByteArray wanted = QFile::encodeName(path);
    if (!wanted.startsWith('/')) {
        char here[4096];
        // A relative path is made absolute against the working directory; if that fails, the
        // result carries neither a problem nor a target.
        if (!getcwd(here, sizeof here)) return {};
        wanted = joined(QByteArray(here), wanted);
    }
    QByteArray current = "/";
    struct stat status {};
    if (lstat(current.constData(), &status) != 0) return {};
    if (QString problem = objectProblem(current, status); !problem.isEmpty()) return {problem, {}};

    QByteArrayList pending;
    pushComponents(pending, wanted);
    int links = 0;
    while (!pending.isEmpty()) {
        const QByteArray name = pending.takeLast();
        if (name == "..") {
            // ".." steps back from the folder reached so far, so after a link it leaves the link's
            // target; the parent's status is read again for the next check.
            current = parentOf(current);
            if (lstat(current.constData(), &status) != 0) return {};
            continue;
        }
        const bool shared = sharedSticky(current, status);
        const QByteArray entry = joined(current, name);
        struct stat next {};
        if (lstat(entry.constData(), &next) != 0) {
            // A name missing from a shared folder could be created by another user, so it is a
            // problem; anywhere else a failed lstat gives an empty result.
            if ((errno == ENOENT) && shared) {
                return {QStringLiteral("%1 does not exist, and other users may make it in the "
                                       "shared folder %2: keep it in a folder of your own")
                            .arg(quoted(entry), quoted(current)),
                        {}};
            }
            return {};
        }
        if (S_ISLNK(next.st_mode)) {
            // A link cannot be changed, only replaced: by whoever may write its folder, and in a
            // sticky folder by its owner.
            if (shared && !trustedOwner(next.st_uid)) return {foreignOwner(entry, next), {}};
            // More than 40 links in one walk gives an empty result, which also ends a loop of
            // links.
            if (++links > kMaxLinks) return {};
            char target[4096];
            const ssize_t length = readlink(entry.constData(), target, sizeof target);
            // A length that fills the whole buffer may have been cut off, so it is refused like a
            // failed readlink.
            if (length <= 0 || size_t(length) >= sizeof target) return {};
            const QByteArray to(target, length);
            // The target's components go on top of the stack, so they resolve next. A relative
            // target resolves from the link's folder; an absolute one restarts at the root.
            pushComponents(pending, to);
            if (to.startsWith('/')) {
                current = "/";
                if (lstat(current.constData(), &status) != 0) return {};
            }
            continue;
        }
        // Links are judged only by their owner, and only in a shared folder. Every real folder and
        // the final object are checked here before the walk moves into them.
        if (QString problem = objectProblem(entry, next); !problem.isEmpty()) return {problem, {}};
        current = entry;
        status = next;
    }
    return {{}, status};
}

}  // namespace kelvara
