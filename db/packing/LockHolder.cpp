/*
 * Finds what keeps a write lock off one byte of a file: the kernel is asked with F_OFD_GETLK, and
 * when it names no process, as for open-file-description locks, every process folder in /proc is
 * searched for an fdinfo lock line naming the same device, inode, byte and lock kind. processText
 * then words a process as its name from /proc/PID/comm plus the owner of its /proc folder.
 */
#include "db/packing/LockHolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <cstdio>
#include <functional>

#include "util/ErrorText.h"

namespace kelvara {

namespace {

// Calls visit with the name of every numeric entry of the folder at path until it returns true.
bool anyNumberedEntry(const QByteArray& path, const std::function<bool(const char*)>& visit) {
    DIR* const entries = ::opendir(path.constData());
    if (!entries) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(entries)) {
        // Only entries that start with a digit are taken, so "." and "..", among others, are
        // passed over.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        // The first true answer ends the walk and becomes the result.
        if ((found = visit(entry->d_name))) break;
    }
    ::closedir(entries);
    return found;
}

QByteArray fileText(const QByteArray& path) {
    QFile file(QFile::decodeName(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The process that holds an open-file-description lock of type on byte of the file identified
// by file, found in the lock lines of its open files' fdinfo:
// "lock:\t1: OFDLCK ADVISORY  READ -1 fe:00:10953247 4611686018427387904 4611686018427387904".
pid_t ofdLockProcess(const struct stat& file, short type, off_t byte) {
    // For byte 7 of inode 42 on device 254:0 this gives " fe:00:42 7 7": a one-byte lock starts
    // and ends at the same byte.
    char lockedFile[96];
    std::snprintf(lockedFile, sizeof lockedFile, " %02x:%02x:%lu %lld %lld", major(file.st_dev),
                  minor(file.st_dev), static_cast<unsigned long>(file.st_ino),
                  static_cast<long long>(byte), static_cast<long long>(byte));
    // Spaces on both sides keep the kind from matching inside another word.
    const QByteArray kind = type == F_RDLCK ? " READ " : " WRITE ";
    const pid_t self = ::getpid();
    pid_t holder = 0;
    anyNumberedEntry("/proc", [&](const char* process) {
        const pid_t pid = static_cast<pid_t>(QByteArray(process).toInt());
        if (pid == self) return false;
        const QByteArray fdinfo = "/proc/" + QByteArray(process) + "/fdinfo/";
        return anyNumberedEntry(fdinfo, [&](const char* fd) {
            // fdinfo files this user may not read come back empty and so match nothing.
            for (const QByteArray& line : fileText(fdinfo + fd).split('\n')) {
                if (line.startsWith("lock:") && line.contains("OFDLCK") && line.contains(kind) &&
                    line.endsWith(lockedFile)) {
                    holder = pid;
                    return true;
                }
            }
            return false;
        });
    });
    return holder;
}

}  // namespace

LockHolder lockHolderOf(int fd, off_t byte) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = byte;
    probe.l_len = 1;
    // Probing with a write lock makes a read or a write lock report itself; on failure the default
    // holder (F_UNLCK, pid 0) comes back.
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) return {};
    // A kernel that names no process gives -1 here, mapped to 0.
    LockHolder holder{probe.l_type, probe.l_pid > 0 ? probe.l_pid : 0};
    struct stat file {};
    // The /proc walk runs only when a lock stands and the kernel named no process; fstat supplies
    // the device and inode to match.
    if (holder.type != F_UNLCK && holder.pid == 0 && ::fstat(fd, &file) == 0) {
        holder.pid = ofdLockProcess(file, holder.type, byte);
    }
    return holder;
}

QString processText(pid_t pid) {
    const QByteArray folder = "/proc/" + QByteArray::number(pid);
    const QString name = QString::fromUtf8(fileText(folder + "/comm").trimmed());
    QString owner;
    struct stat process {};
    if (::stat(folder.constData(), &process) == 0) {
        owner = QStringLiteral(", user %1").arg(userText(process.st_uid));
    }
    const QString details = QStringLiteral("process %1%2").arg(pid).arg(owner);
    // When comm cannot be read, the process has no name in the text and only "process N" with any
    // owner remains.
    return name.isEmpty() ? details : QStringLiteral("%1 (%2)").arg(name, details);
}

}  // namespace kelvara
