#include "export/FileInOnePiece.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>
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
    if (fd_ >= 0) ::close(fd_);
    if (!temporaryPath_.isEmpty() && !renamed_) ::unlink(temporaryPath_.constData());
}

void FileInOnePiece::createTemporary() {
    const QByteArray folder = folderOf(finalPath_);
    const QByteArray name = '.' + finalPath_.mid(folder.size()) + '.';
    // Writers of the same name in the same second each have their own temporary file; a name
    // already taken, by another writer or a leftover of a killed one, is not touched.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray candidate =
            folder + name +
            QByteArray::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, '0') +
            ".tmp";
        fd_ = ::open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            temporaryPath_ = candidate;
            return;
        }
        if (errno != EEXIST) break;
    }
    createError_ = errno;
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
    if (const int refusal = replaceRefusal(finalPath_)) throwCannotCreate(path_, refusal);
    if (createError_ != 0) throwCannotCreate(path_, createError_);
    if (writeError_ != 0) throwWriteError(writeError_);
    if (::fsync(fd_) != 0) throwWriteError(errno);
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) throwWriteError(errno);
    if (::rename(temporaryPath_.constData(), finalPath_.constData()) != 0) {
        throwCannotCreate(path_, errno);
    }
    renamed_ = true;
    const int folder = ::open(folderOf(finalPath_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) throwWriteError(errno);
    // EINVAL: a file system that keeps no directory to flush.
    const int synced = ::fsync(folder) == 0 || errno == EINVAL ? 0 : errno;
    ::close(folder);
    if (synced != 0) throwWriteError(synced);
}

}  // namespace kelvara
