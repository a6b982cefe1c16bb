#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <cstddef>

namespace kelvara::test {

// Each input through a text function, compared with what it must give.
struct TextCase {
    const char16_t* input;
    const char16_t* expected;
};

template <std::size_t N>
void expectEach(QString (*function)(const QString&), const TextCase (&cases)[N]) {
    for (const TextCase& c : cases) {
        const QString input = QString::fromUtf16(c.input);
        EXPECT_EQ(function(input), QString::fromUtf16(c.expected)) << input.toStdString();
    }
}

}  // namespace kelvara::test
