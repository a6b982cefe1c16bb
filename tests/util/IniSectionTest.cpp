/*
 * Checks that IniSection::find reads one settings text saved four ways: plain UTF-8, UTF-8 with a
 * byte-order mark, and UTF-16 in either byte order with its mark. In each form the section must be
 * found on the first line and its values read.
 */
#include <gtest/gtest.h>

#include <QStringEncoder>

#include "util/IniSection.h"

namespace kelvara::test {
namespace {

// Settings files as Windows editors save them: each form finds the section on the first line.
TEST(IniSection, ReadsTheFormsWindowsEditorsSave) {
    const QString text = QStringLiteral("[Tundrel]\r\nDriverName=Firebird\r\nPassword=pä55\r\n");
    const struct {
        const char* what;
        QByteArray bytes;
    } forms[] = {
        {"plain", text.toUtf8()},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + text.toUtf8()},
        {"UTF-16LE with a byte-order mark",
         "\xFF\xFE" + QByteArray(QStringEncoder(QStringEncoder::Utf16LE).encode(text))},
        {"UTF-16BE with a byte-order mark",
         "\xFE\xFF" + QByteArray(QStringEncoder(QStringEncoder::Utf16BE).encode(text))},
    };
    for (const auto& form : forms) {
        // Names the form in any failure, since every pass of the loop runs the same assertions.
        SCOPED_TRACE(form.what);
        const std::optional<IniSection> section = IniSection::find(form.bytes, u"Tundrel");
        ASSERT_TRUE(section.has_value());
        EXPECT_EQ(section->value(u"DriverName"), "Firebird");
        // value returns bytes, so each form, UTF-16 ones included, must give back the UTF-8 of the
        // non-ASCII password.
        EXPECT_EQ(section->value(u"Password"), QStringLiteral("pä55").toUtf8());
    }
}

}  // namespace
}  // namespace kelvara::test
