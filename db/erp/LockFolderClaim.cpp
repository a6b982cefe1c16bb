#include "db/erp/LockFolderClaim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <QtEndian>
#include <cerrno>

#include "db/erp/EngineLockFolder.h"
#include "util/Error.h"
#include "util/ErrorText.h"

namespace kelvara {

namespace {

// Far past the end of any database file; the engine locks no byte of its files here.
constexpr off_t kClaimBase = off_t(1) << 62;
constexpr off_t kSlots = off_t(1) << 32;

// The lock folder as the file system knows it, whatever path names it. A missing one is made
// first, as the engine would make it on opening the file: else a process that starts before the
// folder is there would name another slot than the later ones.
off_t slotOfLockFolder() {
    const QByteArray folder = qgetenv("FIREBIRD_LOCK");
    if (folder.isEmpty()) return 0;
    if (::mkdir(folder.constData(), S_IRWXU) != 0 && errno != EEXIST) {
        refuseLockFolder(folder, systemErrorText(errno));
    }
    struct stat status {};
    if (::stat(folder.constData(), &status) != 0) refuseLockFolder(folder, systemErrorText(errno));
    QByteArray identity;
    identity.append(reinterpret_cast<const char*>(&status.st_dev), sizeof status.st_dev);
    identity.append(reinterpret_cast<const char*>(&status.st_ino), sizeof status.st_ino);
    const QByteArray digest = QCryptographicHash::hash(identity, QCryptographicHash::Sha256);
    return off_t(qFromLittleEndian<quint32>(digest.constData()));
}

[[noreturn]] void failLock(const QString& databasePath, int error) {
    throw Error(QStringLiteral("The ERP database \"%1\" cannot be locked: %2")
                    .arg(databasePath, systemErrorText(error)));
}

bool heldByOthers(int fd, off_t start, off_t length, const QString& databasePath) {
    if (length <= 0) return false;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kClaimBase + start;
    probe.l_len = length;
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) failLock(databasePath, errno);
    return probe.l_type != F_UNLCK;
}

[[noreturn]] void refuseHeld(const QString& databasePath) {
    throw Error(
        QStringLiteral("The ERP database \"%1\" is open in another kelvara that keeps its "
                       "Firebird locks in another folder (another user's, or another "
                       "FIREBIRD_LOCK); two such engines would damage the file. End that one "
                       "first, or reach the database through its server")
            .arg(databasePath));
}

void claimSlot(int fd, const QString& databasePath) {
    const off_t slot = slotOfLockFolder();
    struct flock claim {};
    claim.l_type = F_RDLCK;
    claim.l_whence = SEEK_SET;
    claim.l_start = kClaimBase + slot;
    claim.l_len = 1;
    // Set before the others are looked at: of two processes that claim at once, at least the
    // later one sees the other.
    if (::fcntl(fd, F_OFD_SETLK, &claim) != 0) {
        const int error = errno;
        if (error != EAGAIN && error != EACCES) failLock(databasePath, error);
        refuseHeld(databasePath);
    }
    if (heldByOthers(fd, 0, slot, databasePath) ||
        heldByOthers(fd, slot + 1, kSlots - slot - 1, databasePath)) {
        refuseHeld(databasePath);
    }
}

}  // namespace

LockFolderClaim::LockFolderClaim(const QString& databasePath) {
    // Not blocking: opening a named pipe would wait for a writer.
    fd_ = ::open(QFile::encodeName(databasePath).constData(),
                 O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) return;
    struct stat file {};
    if (::fstat(fd_, &file) != 0 || !S_ISREG(file.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    try {
        claimSlot(fd_, databasePath);
    } catch (...) {
        ::close(fd_);
        fd_ = -1;
        throw;
    }
}

LockFolderClaim::~LockFolderClaim() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace kelvara
