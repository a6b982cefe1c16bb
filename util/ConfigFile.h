#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>

namespace kelvara {

// What a path that exists is when it is no regular file, for messages: "a directory", "a FIFO",
// "a character device", "a block device" or "a socket"; empty for a regular file.
QString fileKindText(mode_t mode);

// "<path>" is <kind>, not a file.
QString notAFileText(const QString& path, mode_t mode);

// Reads the whole of a configuration file into bytes. The file is opened without waiting and
// checked to be a regular file before a byte is read, so that a FIFO or a device in its place is
// an error naming it instead of a wait for ever: that throws notAFileText(). A file that users
// other than this one and root could change (see TrustedPath.h) throws "Not using ...", as it
// decides what the program runs or where data goes. Otherwise returns 0,
// or the errno of the failure (ENOENT for a missing file, EISDIR for a directory), for the
// caller's own message.
int readConfigFile(const QString& path, QByteArray& bytes);

// The text of a settings file as UTF-8, however a Windows editor saved it: a UTF-16 text (with its
// byte-order mark) converted, a UTF-8 byte-order mark dropped, any other text unchanged.
QByteArray configTextAsUtf8(const QByteArray& fileBytes);

}  // namespace kelvara
