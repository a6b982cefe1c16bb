#include "util/ErrorText.h"

#include <QFileInfo>
#include <cstring>

#include "text/CodePage.h"

namespace kelvara {

QString standardErrorText(const QString& message) {
    // The order is that of the code page bytes, so a double-byte character (trail byte above 0x3F)
    // and a character the code page lacks ("?") both get a period.
    const QByteArray bytes = toAnsi(message);
    if (!bytes.isEmpty() && static_cast<unsigned char>(bytes.back()) > '.') {
        return message + u'.';
    }
    return message;
}

QString systemErrorText(int error) {
    QString text = QString::fromLocal8Bit(std::strerror(error));
    while (!text.isEmpty() && (text.back() == u' ' || text.back() == u'\r' ||
                               text.back() == u'\n' || text.back() == u'.')) {
        text.chop(1);
    }
    return text;
}

QString applicationTitle(const QString& executablePath) {
    const QString fileName = QFileInfo(executablePath).fileName();
    const QString stem = fileName.left(fileName.indexOf(u'.'));
    return stem.left(1) + stem.mid(1).toLower();
}

}  // namespace kelvara
