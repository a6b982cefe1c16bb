/*
 * Shapes text for messages: escapes control characters, appends a closing period, trims system
 * error texts, names users and derives the program title shown in boxes.
 */
#include "util/ErrorText.h"

#include <pwd.h>

#include <QFileInfo>
#include <cstring>

#include "text/CodePage.h"

namespace kelvara {

QString standardErrorText(const QString& message) {
    // The order is that of the code page bytes, so a double-byte character (trail byte above 0x3F)
    // and a character the code page lacks ("?") both get a period.
    const QByteArray bytes = toAnsi(message);
    const QString shown = printableText(message);
    // Example: "Disk full" ends in 'l', which sorts after '.', so it gains a period. "Done." stays
    // as it is, and so does "Error (5)", whose ')' sorts before '.'. Bytes above 0x7F count as
    // sorting after '.'.
    if (!bytes.isEmpty() && static_cast<unsigned char>(bytes.back()) > '.') {
        return shown + u'.';
    }
    return shown;
}

QString printableText(const QString& text) {
    const auto isControl = [](char16_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); };
    QString shown;
    shown.reserve(text.size() + 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // Only a carriage return directly before a line feed is kept as it is. A lone one is
        // escaped, and ESC comes out as \x1b.
        const bool lineBreak =
            c == u'\n' || (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n');
        if (lineBreak || !isControl(c)) {
            shown.append(QChar(c));
        } else if (c == u'\t') {
            shown.append(u"\\t");
        } else if (c == u'\r') {
            shown.append(u"\\r");
        } else {
            shown.append(u"\\x").append(QString::number(c, 16).rightJustified(2, u'0'));
        }
    }
    return shown;
}

QString systemErrorText(int error) {
    QString text = QString::fromLocal8Bit(std::strerror(error));
    while (!text.isEmpty() && (text.back() == u' ' || text.back() == u'\r' ||
                               text.back() == u'\n' || text.back() == u'.')) {
        text.chop(1);
    }
    return text;
}

QString userText(uid_t uid) {
    passwd entry{};
    passwd* user = nullptr;
    char names[4096];
    ::getpwuid_r(uid, &entry, names, sizeof names, &user);
    // When the lookup fails or the name does not fit the buffer, user stays null and the number is
    // shown instead.
    return user ? QString::fromLocal8Bit(user->pw_name) : QStringLiteral("uid %1").arg(uid);
}

QString applicationTitle(const QString& executablePath) {
    const QString fileName = QFileInfo(executablePath).fileName();
    // Without a period, indexOf gives -1 and left keeps the whole name; "REPORT.EXE" gives
    // "Report".
    const QString stem = fileName.left(fileName.indexOf(u'.'));
    return stem.left(1) + stem.mid(1).toLower();
}

}  // namespace kelvara
