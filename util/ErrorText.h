#pragma once

#include <sys/types.h>

#include <QString>

namespace kelvara {

// The text of the standard error box, also printed on standard error: the message shown
// printable (printableText), with "." appended when the message's last code page byte sorts
// after ".".
QString standardErrorText(const QString& message);

// text with its control characters shown escaped, so that none that a message carries from
// outside (an ERP exception, a trigger's text, a file or process name) reaches a terminal, a log
// or a box as a command: "\t" and "\r" for tab and carriage return, "\x" and two lower-case
// hexadecimal digits for every other one (C0, DEL, C1). A line feed, with a carriage return
// before it, stays the line break it is.
QString printableText(const QString& text);

// The operating system's description of an errno value, without trailing blanks, line breaks and
// periods, for messages that put it after their own text.
QString systemErrorText(int error);

// The name of the user uid, or "uid <n>" when it has none, for messages that name another user.
QString userText(uid_t uid);

// The application's title, used by every box: the executable's file name cut at its first period,
// every character after the first in lower case.
QString applicationTitle(const QString& executablePath);

}  // namespace kelvara
