#pragma once

#include <QString>

namespace kelvara {

// The text of the standard error box: the message, with "." appended when its last code page
// byte sorts after ".".
QString standardErrorText(const QString& message);

// The operating system's description of an errno value, without trailing blanks, line breaks and
// periods, for messages that put it after their own text.
QString systemErrorText(int error);

// The application's title, used by every box: the executable's file name cut at its first period,
// every character after the first in lower case.
QString applicationTitle(const QString& executablePath);

}  // namespace kelvara
