/*
 * Reads a configuration file whole and turns its text into UTF-8. readConfigFile opens the path
 * without blocking and refuses anything but a regular file. Before reading, it checks that a fresh
 * walk of the path by checkPathTrust ends at the very file it holds open. Plain system failures
 * come back as errno, refusals as a thrown Error.
 */
#include "util/ConfigFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QStringDecoder>
#include <cerrno>

#include "util/Error.h"
#include "util/TrustedPath.h"

namespace kelvara {

QString fileKindText(mode_t mode) {
    if (S_ISREG(mode)) return {};
    if (S_ISDIR(mode)) return QStringLiteral("a directory");
    if (S_ISFIFO(mode)) return QStringLiteral("a FIFO");
    if (S_ISCHR(mode)) return QStringLiteral("a character device");
    if (S_ISBLK(mode)) return QStringLiteral("a block device");
    if (S_ISSOCK(mode)) return QStringLiteral("a socket");
    return QStringLiteral("no regular file");
}

QString notAFileText(const QString& path, mode_t mode) {
    return QStringLiteral("\"%1\" is %2, not a file").arg(path, fileKindText(mode));
}

int readConfigFile(const QString& path, QByteArray& bytes) {
    // Cleared first, so every failing return leaves bytes empty rather than holding a previous
    // file's content.
    bytes.clear();
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat file {};
    if (::fstat(fd, &file) != 0) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    if (!S_ISREG(file.st_mode)) {
        ::close(fd);
        // A directory has a system's text of its own, as any file opened and not read.
        if (S_ISDIR(file.st_mode)) return EISDIR;
        throw Error(notAFileText(path, file.st_mode));
    }
    // Checked once open: what the path leads to now must be the file being read.
    const PathTrust trust = checkPathTrust(path);
    // Device and inode together identify the file. A walk that failed without naming a problem has
    // no target, and it is reported as the file having been replaced.
    if (!trust.problem.isEmpty() || !trust.target || trust.target->st_dev != file.st_dev ||
        trust.target->st_ino != file.st_ino) {
        ::close(fd);
        throw Error(trust.problem.isEmpty()
                        ? QStringLiteral("\"%1\" was replaced while it was read").arg(path)
                        : QStringLiteral("Not using \"%1\": %2").arg(path, trust.problem));
    }
    char chunk[16384];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        // A read cut short by a signal before any byte arrived is retried; other errors drop
        // whatever was read so far.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            bytes.clear();
            return error;
        }
        if (got == 0) break;
        bytes.append(chunk, got);
    }
    ::close(fd);
    return 0;
}

QByteArray configTextAsUtf8(const QByteArray& fileBytes) {
    // The UTF-16 marks are tested before the UTF-8 mark. The two mark bytes are dropped before
    // decoding, so the result starts with the text itself.
    if (fileBytes.startsWith("\xFF\xFE")) {
        return QString(QStringDecoder(QStringDecoder::Utf16LE).decode(fileBytes.mid(2))).toUtf8();
    }
    if (fileBytes.startsWith("\xFE\xFF")) {
        return QString(QStringDecoder(QStringDecoder::Utf16BE).decode(fileBytes.mid(2))).toUtf8();
    }
    if (fileBytes.startsWith("\xEF\xBB\xBF")) return fileBytes.mid(3);
    return fileBytes;
}

}  // namespace kelvara
