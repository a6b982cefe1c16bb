#include "export/FileInOnePiece.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

#include "text/Error.h"

namespace kelvara {

namespace {

// The system's description of an error, without trailing blanks, line breaks and periods.
QString systemErrorText(int error) {
    QString text = QString::fromLocal8Bit(std::strerror(error));
    while (!text.isEmpty() && (text.back() == u' ' || text.back() == u'\r' ||
                               text.back() == u'\n' || text.back() == u'.')) {
        text.chop(1);
    }
    return text;
}

[[noreturn]] void throwCannotCreate(const QString& path, int error) {
    throw Error(QStringLiteral("Cannot create file \"%1\". %2").arg(path, systemErrorText(error)));
}

[[noreturn]] void throwWriteError() { throw Error(QStringLiteral("Stream write error")); }

// The file that receives the bytes before it takes the final name; removed unless it did.
class TemporaryFile {
public:
    explicit TemporaryFile(QByteArray path) : path_(std::move(path)) {}
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!renamed_) ::unlink(path_.constData());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool create() {
        // A leftover of an earlier run may be in the way, whatever it is.
        ::unlink(path_.constData());
        fd_ = ::open(path_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        return fd_ >= 0;
    }
    bool writeAll(QByteArrayView bytes) {
        const char* data = bytes.data();
        qsizetype left = bytes.size();
        while (left > 0) {
            const ssize_t written = ::write(fd_, data, static_cast<size_t>(left));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return false;
            data += written;
            left -= written;
        }
        return true;
    }
    bool syncAndClose() {
        const bool synced = ::fsync(fd_) == 0;
        const bool closed = ::close(fd_) == 0;
        fd_ = -1;
        return synced && closed;
    }
    bool renameTo(const QByteArray& path) {
        renamed_ = ::rename(path_.constData(), path.constData()) == 0;
        return renamed_;
    }

private:
    QByteArray path_;
    int fd_ = -1;
    bool renamed_ = false;
};

// An existing file at path that may not be replaced: a directory, or a file without write
// permission. Root's open() and rename() ignore the permission bits, so they are read here.
int replaceRefusal(const QByteArray& path) {
    struct stat existing {};
    if (::stat(path.constData(), &existing) != 0) return 0;
    if (S_ISDIR(existing.st_mode)) return EISDIR;
    if ((existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return EACCES;
    return ::access(path.constData(), W_OK) == 0 ? 0 : errno;
}

}  // namespace

void writeFileInOnePiece(const QString& path, QByteArrayView bytes) {
    const QByteArray finalPath = QFile::encodeName(path);
    if (const int refusal = replaceRefusal(finalPath)) throwCannotCreate(path, refusal);

    const qsizetype slash = finalPath.lastIndexOf('/');
    TemporaryFile temporary(finalPath.left(slash + 1) + '.' + finalPath.mid(slash + 1) + ".tmp");
    if (!temporary.create()) throwCannotCreate(path, errno);
    if (!temporary.writeAll(bytes) || !temporary.syncAndClose()) throwWriteError();
    if (!temporary.renameTo(finalPath)) throwCannotCreate(path, errno);
}

}  // namespace kelvara
