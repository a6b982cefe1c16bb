#pragma once

#include <QString>

namespace kelvara {

// The text of the standard error box: the message, with "." appended when its last code page
// byte sorts after ".".
QString standardErrorText(const QString& message);

// The application's title, used by every box: the executable's file name cut at its first period,
// every character after the first in lower case.
QString applicationTitle(const QString& executablePath);

}  // namespace kelvara
