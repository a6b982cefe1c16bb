#include "db/packing/ImportLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "db/packing/LockHolder.h"
#include "db/packing/PackingConnection.h"
#include "util/Error.h"
#include "util/ErrorText.h"

namespace kelvara {

namespace {

// The locks stand far past any byte SQLite locks in the file (from 1 GiB on), so that they never
// meet its own.
constexpr off_t kFirstLockByte = off_t(1) << 62;

// The byte of the database file that stands for a table: FNV-1a of its name regardless of case,
// since SQLite's table names are.
off_t lockByteOf(const QString& tableName) {
    quint32 hash = 2166136261u;
    for (const char c : tableName.toCaseFolded().toUtf8()) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    return kFirstLockByte + static_cast<off_t>(hash);
}

using FileIdentity = std::pair<dev_t, ino_t>;

// The descriptors this process opened on database files for their locks, and the locks it holds.
// A descriptor stays open until the process ends: closing any descriptor of a file would drop
// every lock SQLite holds on it for this process. Locks of one open file description never keep
// each other out, so the process keeps its own imports apart here.
struct LockRegistry {
    std::mutex mutex;
    std::vector<std::pair<FileIdentity, int>> descriptors;
    std::vector<std::pair<FileIdentity, off_t>> held;
};

LockRegistry& lockRegistry() {
    static LockRegistry registry;
    return registry;
}

// A descriptor of the database file open for writing, -1 with errno set when it cannot be had.
int lockDescriptorOf(LockRegistry& registry, const QByteArray& path, FileIdentity& identity) {
    struct stat file {};
    if (::stat(path.constData(), &file) == 0) {
        identity = {file.st_dev, file.st_ino};
        for (const auto& [known, fd] : registry.descriptors) {
            if (known == identity) return fd;
        }
    }
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fstat(fd, &file) != 0) return -1;  // kept open all the same, as every one is
    identity = {file.st_dev, file.st_ino};
    registry.descriptors.emplace_back(identity, fd);
    return fd;
}

// Only imports take this byte's write lock; anyone who may read the file may hold a read lock
// on it, which keeps every import out just as well, though none runs.
QString refusalText(const LockHolder& holder, const QString& tableName, const QString& database,
                    off_t byte) {
    const QString process = holder.pid > 0 ? processText(holder.pid) : QString();
    if (holder.type == F_WRLCK) {
        return process.isEmpty()
                   ? QStringLiteral("another import into %1 is running").arg(tableName)
                   : QStringLiteral("another import into %1 is running: %2")
                         .arg(tableName, process);
    }
    // Locks that are always gone when asked about are short ones, no import's.
    const QString locking = holder.type == F_RDLCK ? QStringLiteral("holds a read lock")
                                                   : QStringLiteral("keeps taking locks");
    return QStringLiteral(
               "no import into %1 can start: %2 %3 on byte %4 of \"%5\", which "
               "keeps imports into %1 apart; no import is running")
        .arg(tableName, process.isEmpty() ? QStringLiteral("another program") : process, locking)
        .arg(byte)
        .arg(database);
}

}  // namespace

ImportLock::ImportLock(const PackingConnection& connection, const QString& tableName) {
    const QByteArray database = QFile::encodeName(connection.databasePath());
    LockRegistry& registry = lockRegistry();
    const std::lock_guard guard(registry.mutex);
    FileIdentity identity{};
    const int fd = lockDescriptorOf(registry, database, identity);
    if (fd < 0) {
        const int error = errno;
        // A user who may not write the database imports nothing into it: the import's first write
        // fails with SQLite's own message, before anything changes.
        if (error == EACCES || error == EPERM || error == EROFS) return;
        throw Error(QStringLiteral("Cannot open file \"%1\". %2")
                        .arg(connection.databasePath(), systemErrorText(error)));
    }
    const off_t byteOffset = lockByteOf(tableName);
    const std::pair<FileIdentity, off_t> lock{identity, byteOffset};
    if (std::find(registry.held.begin(), registry.held.end(), lock) != registry.held.end()) {
        throw Error(
            refusalText({F_WRLCK, ::getpid()}, tableName, connection.databasePath(), byteOffset));
    }
    struct flock byte {};
    byte.l_type = F_WRLCK;
    byte.l_whence = SEEK_SET;
    byte.l_start = byteOffset;
    byte.l_len = 1;
    // A holder that lets go before it is asked about leaves the way free.
    for (int attempt = 1; ::fcntl(fd, F_OFD_SETLK, &byte) != 0; ++attempt) {
        const int error = errno;
        if (error != EAGAIN && error != EACCES) {
            throw Error(QStringLiteral("Cannot lock file \"%1\". %2")
                            .arg(connection.databasePath(), systemErrorText(error)));
        }
        const LockHolder holder = lockHolderOf(fd, byteOffset);
        if (holder.type == F_UNLCK && attempt < 10) continue;
        throw Error(refusalText(holder, tableName, connection.databasePath(), byteOffset));
    }
    registry.held.push_back(lock);
    fd_ = fd;
    identity_ = identity;
    byte_ = byteOffset;
}

off_t ImportLock::byteOf(const QString& tableName) { return lockByteOf(tableName); }

ImportLock::~ImportLock() {
    if (fd_ < 0) return;
    LockRegistry& registry = lockRegistry();
    const std::lock_guard guard(registry.mutex);
    struct flock byte {};
    byte.l_type = F_UNLCK;
    byte.l_whence = SEEK_SET;
    byte.l_start = byte_;
    byte.l_len = 1;
    ::fcntl(fd_, F_OFD_SETLK, &byte);
    const std::pair<FileIdentity, off_t> lock{identity_, byte_};
    registry.held.erase(std::find(registry.held.begin(), registry.held.end(), lock));
}

}  // namespace kelvara
