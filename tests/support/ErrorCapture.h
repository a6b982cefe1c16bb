#pragma once

#include <QString>
#include <functional>

#include "util/Error.h"

namespace kelvara::test {

// The message of the kelvara::Error that action throws.
inline QString errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& error) {
        return error.message();
    }
    return QStringLiteral("<no error>");
}

}  // namespace kelvara::test
