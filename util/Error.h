#pragma once

#include <QString>
#include <exception>
#include <string>

namespace kelvara {

// An error carrying the system's own message text. Handlers never catch it; the window's event
// dispatch shows it in the standard error box and the batch mode prints it.
class Error : public std::exception {
public:
    explicit Error(QString message);
    // "%s: %s": a data set or field error names its component first.
    Error(const QString& componentName, const QString& message);

    const QString& message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.c_str(); }

private:
    QString message_;
    std::string utf8_;
};

// Ends the running handler without any box.
class SilentAbort : public std::exception {
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};

}  // namespace kelvara
