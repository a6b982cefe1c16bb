/*
 * Checks that a settings section is found in each byte form a Windows editor saves, and that a
 * settings file which is a FIFO is reported by name and type.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QStringEncoder>

#include "support/ErrorCapture.h"
#include "support/TempFolder.h"
#include "util/DriveMap.h"
#include "util/IniSection.h"

namespace kelvara::test {
namespace {

// Settings files as Windows editors save them: each form finds the section on the first line.
TEST(IniSection, ReadsTheFormsWindowsEditorsSave) {
    // CRLF line ends and a non-ASCII value, as a Windows editor writes them.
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
        SCOPED_TRACE(form.what);
        // The section header is on the first line, so a byte-order mark left in place would hide
        // it.
        const std::optional<IniSection> section = IniSection::find(form.bytes, u"Tundrel");
        ASSERT_TRUE(section.has_value());
        EXPECT_EQ(section->value(u"DriverName"), "Firebird");
        // A value comes back as UTF-8 bytes whatever encoding the file had.
        EXPECT_EQ(section->value(u"Password"), QStringLiteral("pä55").toUtf8());
    }
}

TEST(DriveMap, AKelvaraIniThatIsAFifoIsAnErrorNamingIt) {
    TempFolder program;
    const QString ini = program.file(QStringLiteral("kelvara.ini"));
    // No writer ever opens this FIFO, so reading it as a file would wait forever; the expected
    // error names the path and its type.
    ASSERT_EQ(::mkfifo(ini.toUtf8().constData(), 0600), 0);
    EXPECT_EQ(errorOf([&] { DriveMap::read(program.path()); }),
              QStringLiteral("\"%1\" is a FIFO, not a file").arg(ini));
}

}  // namespace
}  // namespace kelvara::test
