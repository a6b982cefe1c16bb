/*
 * Picks a folder of the user's own for the Firebird engine's lock files and points FIREBIRD_LOCK
 * at its "lock" subfolder, unless the variable is already set. A home folder that is absolute, not
 * root, an existing directory owned by the effective user and passing checkPathTrust gives
 * ~/.local/state/kelvara/firebird; otherwise a per-user name under /tmp is claimed. The choice is
 * made once and kept in a function-local static. Creating and checking the folders happens in
 * ownEngineFolder() and prepareEngineLockFolder(), which refuse with an Error when a folder is not
 * a 0700 directory of this user.
 */
#include "db/erp/EngineLockFolder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <optional>
#include <vector>

#include "util/Error.h"
#include "util/ErrorText.h"
#include "util/TrustedPath.h"

namespace kelvara {

namespace {

constexpr char kLockVariable[] = "FIREBIRD_LOCK";
constexpr int kTmpNames = 16;

QByteArray homeFolder() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A failed lookup gives an empty path, which homeEngineFolder() rejects for not starting with
    // '/'.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return {};
    }
    return QByteArray(found->pw_dir);
}

std::optional<QByteArray> homeEngineFolder() {
    const QByteArray home = homeFolder();
    struct stat status {};
    if (!home.startsWith('/') || home == "/" || stat(home.constData(), &status) != 0 ||
        !S_ISDIR(status.st_mode) || status.st_uid != geteuid() ||
        !checkPathTrust(QFile::decodeName(home)).problem.isEmpty()) {
        return std::nullopt;
    }
    return home + "/.local/state/kelvara/firebird";
}

QByteArray tmpName(int index) {
    // For effective uid 1000, index 0 is /tmp/kelvara-firebird-1000 and index 3 is
    // /tmp/kelvara-firebird-1000-3.
    QByteArray name = "/tmp/kelvara-firebird-" + QByteArray::number(geteuid());
    if (index > 0) name += '-' + QByteArray::number(index);
    return name;
}

bool ownFolder(const QByteArray& path) {
    struct stat status {};
    // lstat does not follow links, so a link to a directory does not count as the user's.
    return lstat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == geteuid();
}

// The first name that is the user's already, else the first free one, made at once so that
// every later process finds it the user's.
QByteArray tmpEngineFolder() {
    // Another process may make the free name between the scan and mkdir; up to four scans retry.
    for (int attempt = 0; attempt < 4; ++attempt) {
        int firstFree = -1;
        for (int index = 0; index < kTmpNames; ++index) {
            const QByteArray name = tmpName(index);
            struct stat status {};
            if (lstat(name.constData(), &status) != 0) {
                // Only a name that does not exist counts as free; other lstat errors skip it.
                if (errno == ENOENT && firstFree < 0) firstFree = index;
                continue;
            }
            if (ownFolder(name)) return name;
        }
        // Every name taken by others: falls through to index 0, which makeOwnFolder() then
        // refuses.
        if (firstFree < 0) break;
        if (mkdir(tmpName(firstFree).constData(), S_IRWXU) == 0) return tmpName(firstFree);
    }
    return tmpName(0);  // taken: ownEngineFolder() says so
}

QByteArray& engineFolderName() {
    static QByteArray name;
    return name;
}

// Makes folder (mode 0700) unless it exists, and makes sure it is this user's alone.
void makeOwnFolder(const QByteArray& folder, bool withParents) {
    if (withParents) {
        // Makes each prefix in turn, e.g. /home, /home/u, /home/u/.local; failures are ignored
        // because the final checks decide.
        for (qsizetype slash = folder.indexOf('/', 1); slash > 0;
             slash = folder.indexOf('/', slash + 1)) {
            mkdir(folder.left(slash).constData(), S_IRWXU);
        }
    }
    // An existing entry passes here; the checks below decide whether it may be used.
    if (mkdir(folder.constData(), S_IRWXU) != 0 && errno != EEXIST) {
        refuseLockFolder(folder, systemErrorText(errno));
    }
    // In /tmp anyone may have made it first, or put a link there.
    struct stat status {};
    if (lstat(folder.constData(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        refuseLockFolder(folder, QStringLiteral("it is no folder"));
    }
    if (status.st_uid != geteuid())
        refuseLockFolder(folder, QStringLiteral("it belongs to another user"));
    // Masks setuid, setgid and sticky too, so anything other than exactly 0700 is changed.
    if ((status.st_mode & 07777) != S_IRWXU && chmod(folder.constData(), S_IRWXU) != 0) {
        refuseLockFolder(folder, systemErrorText(errno));
    }
    if (const QString problem = checkPathTrust(QFile::decodeName(folder)).problem;
        !problem.isEmpty()) {
        refuseLockFolder(folder, problem);
    }
}

}  // namespace

void refuseLockFolder(const QByteArray& folder, const QString& why) {
    throw Error(QStringLiteral("The Firebird lock folder \"%1\" cannot be used: %2. Set "
                               "FIREBIRD_LOCK to name another, a folder of your own")
                    .arg(QFile::decodeName(folder), why));
}

void useOwnEngineLockFolder() {
    if (engineFolderName().isEmpty()) {
        const std::optional<QByteArray> home = homeEngineFolder();
        // The folder is chosen even when FIREBIRD_LOCK is set, since ownEngineFolder() uses it for
        // other files.
        engineFolderName() = home ? *home : tmpEngineFolder();
    }
    if (qEnvironmentVariableIsEmpty(kLockVariable)) {
        qputenv(kLockVariable, engineFolderName() + "/lock");
    }
}

QString ownEngineFolder() {
    if (engineFolderName().isEmpty()) useOwnEngineLockFolder();
    const QByteArray& folder = engineFolderName();
    // Parents are made only outside /tmp; a /tmp folder sits directly in /tmp.
    makeOwnFolder(folder, !folder.startsWith("/tmp/"));
    return QFile::decodeName(folder);
}

void prepareEngineLockFolder() {
    if (engineFolderName().isEmpty()) useOwnEngineLockFolder();
    const QByteArray lock = engineFolderName() + "/lock";
    // A lock folder the user named is neither created nor checked.
    if (qgetenv(kLockVariable) != lock) return;
    ownEngineFolder();
    makeOwnFolder(lock, false);
}

bool opensInProcess(const QByteArray& databaseName) {
    // host:path, host/port:path, protocol://host/path and \\host\path go to a server.
    return !databaseName.contains(':') && !databaseName.startsWith("\\\\");
}

}  // namespace kelvara
