#include "db/erp/EngineLockFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <cerrno>
#include <cstring>

#include "util/Error.h"

namespace kelvara {

namespace {

constexpr char kVariable[] = "FIREBIRD_LOCK";

QByteArray ownLockFolder() { return "/tmp/kelvara-firebird-" + QByteArray::number(geteuid()); }

}  // namespace

void useOwnEngineLockFolder() {
    if (qEnvironmentVariableIsEmpty(kVariable)) qputenv(kVariable, ownLockFolder());
}

void prepareEngineLockFolder() {
    const QByteArray folder = ownLockFolder();
    if (qgetenv(kVariable) != folder) return;
    if (mkdir(folder.constData(), S_IRWXU) != 0 && errno != EEXIST) {
        throw Error(
            QStringLiteral("Cannot create folder \"%1\": %2")
                .arg(QString::fromLocal8Bit(folder), QString::fromLocal8Bit(strerror(errno))));
    }
    // In /tmp anyone may have made it first, or put a link there.
    struct stat status {};
    if (lstat(folder.constData(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != geteuid() || chmod(folder.constData(), S_IRWXU) != 0) {
        throw Error(QStringLiteral("The Firebird lock folder \"%1\" belongs to another user")
                        .arg(QString::fromLocal8Bit(folder)));
    }
}

}  // namespace kelvara
