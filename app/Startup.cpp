/*
 * Runs the main window's builder and turns any std::exception it throws into an error box and a
 * null window. The box names the exception's demangled type, the executable's file name and the
 * message: message() for the program's own Error, what() for any other exception.
 */
#include "app/Startup.h"

#include <cxxabi.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdlib>
#include <typeinfo>

#include "app/MessageBox.h"
#include "util/Error.h"
#include "util/ErrorText.h"

namespace kelvara {

namespace {

QString kindOf(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    // A failed demangle (nonzero status) falls back to the mangled name, and std::free of null
    // does nothing.
    const QString kind = QString::fromUtf8(status == 0 && demangled ? demangled : mangled);
    std::free(demangled);
    return kind;
}

QString messageOf(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Error*>(&error)) return own->message();
    return QString::fromUtf8(error.what());
}

}  // namespace

std::unique_ptr<QWidget> buildMainWindow(const std::function<std::unique_ptr<QWidget>()>& build) {
    try {
        return build();
    } catch (const std::exception& error) {
        const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        MessageBox::showApplicationError(
            QStringLiteral("Exception %1 in module %2.\n%3")
                .arg(kindOf(error), program, standardErrorText(messageOf(error))));
        return nullptr;
    }
}

}  // namespace kelvara
