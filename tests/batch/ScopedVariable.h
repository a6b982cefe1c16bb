#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <optional>

namespace kelvara::test {

// Sets or removes an environment variable of this process until the end of the scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, std::optional<QString> value)
        : name_(name),
          previous_(qEnvironmentVariableIsSet(name) ? std::optional(qEnvironmentVariable(name))
                                                    : std::nullopt) {
        set(value);
    }
    ~ScopedVariable() { set(previous_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void set(const std::optional<QString>& value) {
        if (value) {
            qputenv(name_, value->toUtf8());
        } else {
            qunsetenv(name_);
        }
    }
    const char* name_;
    std::optional<QString> previous_;
};

// Makes an empty file at path.
inline void touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

}  // namespace kelvara::test
