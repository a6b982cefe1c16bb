#include "export/FileInOnePiece.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <csignal>

#include "util/Error.h"
#include "util/ErrorText.h"

namespace kelvara {

namespace {

[[noreturn]] void throwCannotCreate(const QString& path, int error) {
    throw Error(QStringLiteral("Cannot create file \"%1\". %2").arg(path, systemErrorText(error)));
}

[[noreturn]] void throwWriteError(int error) {
    throw Error(QStringLiteral("Stream write error: %1").arg(systemErrorText(error)));
}

// An existing file at path that may not be replaced: a directory, or a file without write
// permission. Root's open() and rename() ignore the permission bits, so they are read here.
int replaceRefusal(const QByteArray& path) {
    struct stat existing {};
    if (::stat(path.constData(), &existing) != 0) return 0;
    if (S_ISDIR(existing.st_mode)) return EISDIR;
    if ((existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return EACCES;
    return ::access(path.constData(), W_OK) == 0 ? 0 : errno;
}

// The folder part of path, ending in "/".
QByteArray folderOf(const QByteArray& path) { return path.left(path.lastIndexOf('/') + 1); }

// In a folder with the sticky bit (mode 1777, as a shared input folder may be) only the owner of
// a name, the folder's owner and root may remove or replace it: a name that another user's file
// or link holds there cannot be renamed over, whatever its own mode.
void throwIfAnotherUserHolds(const QString& path, const QByteArray& finalPath) {
    const uid_t self = ::geteuid();
    struct stat entry {};
    struct stat folder {};
    const QByteArray folderPath = folderOf(finalPath);
    if (self == 0 || ::lstat(finalPath.constData(), &entry) != 0 || entry.st_uid == self ||
        ::stat(folderPath.isEmpty() ? "." : folderPath.constData(), &folder) != 0 ||
        (folder.st_mode & S_ISVTX) == 0 || folder.st_uid == self) {
        return;
    }
    const QString kind = S_ISLNK(entry.st_mode)   ? QStringLiteral("symbolic link")
                         : S_ISDIR(entry.st_mode) ? QStringLiteral("folder")
                                                  : QStringLiteral("file");
    throw Error(QStringLiteral("Cannot create file \"%1\". A %2 of another user (%3) holds that "
                               "name, and this folder lets only its owner replace it")
                    .arg(path, kind, userText(entry.st_uid)));
}

// Past the file-size limit the kernel ends the process with SIGXFSZ, leaving the temporary file
// and no word; ignored, the write fails with EFBIG like any other.
// Set at every writer, not once: a forked child may have had the default given back.
void ignoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace

FileInOnePiece::FileInOnePiece(QString path)
    : path_(std::move(path)), finalPath_(QFile::encodeName(path_)) {
    ignoreFileSizeSignal();
}

FileInOnePiece::~FileInOnePiece() {
    // Removed while still locked, so that no cleaner takes it meanwhile.
    if (!temporaryPath_.isEmpty() && !renamed_) ::unlink(temporaryPath_.constData());
    if (fd_ >= 0) ::close(fd_);
}

void FileInOnePiece::createTemporary() {
    const QByteArray folder = folderOf(finalPath_);
    const QByteArray name = '.' + finalPath_.mid(folder.size()) + '.';
    // Made without a name and locked first where the file system can, so that the name never
    // stands for an unlocked file that a cleaner would take for a leftover.
    const int unnamed =
        ::open(folder.isEmpty() ? "." : folder.constData(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
    if (unnamed >= 0) ::flock(unnamed, LOCK_EX);
    const QByteArray unnamedPath = "/proc/self/fd/" + QByteArray::number(unnamed);
    // Writers of the same name in the same second each have their own temporary file; a name
    // already taken, by another writer or a leftover of a killed one, is not touched.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray candidate =
            folder + name +
            QByteArray::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, '0') +
            ".tmp";
        if (unnamed >= 0 && ::linkat(AT_FDCWD, unnamedPath.constData(), AT_FDCWD,
                                     candidate.constData(), AT_SYMLINK_FOLLOW) == 0) {
            fd_ = unnamed;
        } else if (unnamed >= 0 && errno == EEXIST) {
            continue;
        } else {
            fd_ = ::open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) ::flock(fd_, LOCK_EX);
        }
        if (fd_ >= 0) {
            if (unnamed >= 0 && fd_ != unnamed) ::close(unnamed);
            temporaryPath_ = candidate;
            return;
        }
        if (errno != EEXIST) break;
    }
    createError_ = errno;
    if (unnamed >= 0) ::close(unnamed);
}

void FileInOnePiece::removeAbandonedTemporaries(
    const QString& folder, const std::function<bool(QStringView)>& isFinalName) {
    const QByteArray folderPath = QFile::encodeName(folder) + '/';
    DIR* const entries = ::opendir(folderPath.constData());
    if (!entries) return;
    while (const dirent* entry = ::readdir(entries)) {
        const QByteArray name(entry->d_name);
        // "." + final name + "." + eight hexadecimal digits + ".tmp"
        constexpr qsizetype kSuffix = 1 + 8 + 4;
        if (!name.startsWith('.') || !name.endsWith(".tmp") || name.size() < 1 + kSuffix + 1)
            continue;
        const QByteArray number = name.sliced(name.size() - kSuffix + 1, 8);
        const bool hex = std::all_of(number.begin(), number.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        });
        if (!hex || name[name.size() - kSuffix] != '.' ||
            !isFinalName(QFile::decodeName(name.sliced(1, name.size() - 1 - kSuffix)))) {
            continue;
        }
        const QByteArray path = folderPath + name;
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {};
        struct stat named {};
        // Taken only while no writer holds its lock, and only while the name is still that file.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.constData(), &named) == 0 &&
            named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
            ::unlink(path.constData());
        }
        ::close(fd);
    }
    ::closedir(entries);
}

void FileInOnePiece::write(QByteArrayView bytes) {
    if (fd_ < 0 && createError_ == 0) createTemporary();
    if (fd_ < 0 || writeError_ != 0) return;
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd_, data, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A regular file takes nothing more only when its disk is full.
            writeError_ = written < 0 ? errno : ENOSPC;
            return;
        }
        data += written;
        left -= written;
    }
}

void FileInOnePiece::commit() {
    if (fd_ < 0 && createError_ == 0) createTemporary();  // nothing written: an empty file
    // In the order of the checks of a file written at once at the end.
    throwIfAnotherUserHolds(path_, finalPath_);
    if (const int refusal = replaceRefusal(finalPath_)) throwCannotCreate(path_, refusal);
    if (createError_ != 0) throwCannotCreate(path_, createError_);
    if (writeError_ != 0) throwWriteError(writeError_);
    if (::fsync(fd_) != 0) throwWriteError(errno);
    // Closed after the rename: the lock keeps cleaners off the temporary file until then.
    if (::rename(temporaryPath_.constData(), finalPath_.constData()) != 0) {
        const int error = errno;
        if (error == EPERM) throwIfAnotherUserHolds(path_, finalPath_);  // planted meanwhile
        throwCannotCreate(path_, error);
    }
    renamed_ = true;
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) throwWriteError(errno);
    const int folder = ::open(folderOf(finalPath_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) throwWriteError(errno);
    // EINVAL: a file system that keeps no directory to flush.
    const int synced = ::fsync(folder) == 0 || errno == EINVAL ? 0 : errno;
    ::close(folder);
    if (synced != 0) throwWriteError(synced);
}

}  // namespace kelvara
