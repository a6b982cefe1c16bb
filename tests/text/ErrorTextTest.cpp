/*
 * Checks how an error text gets its closing period and how a program's file path becomes its
 * title.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "util/ErrorText.h"

namespace kelvara {
namespace {

struct TextCase {
    const char16_t* input;
    const char16_t* expected;
};

// Deducing N from the array lets each test pass its cases without a count; a failure prints the
// input.
template <std::size_t N>
void expectEach(QString (*function)(const QString&), const TextCase (&cases)[N]) {
    for (const TextCase& c : cases) {
        const QString input = QString::fromUtf16(c.input);
        EXPECT_EQ(function(input), QString::fromUtf16(c.expected)) << input.toStdString();
    }
}

// The last byte of the text's code-page form is compared with the period's byte, and only a byte
// above it gets a period: '!', ')', ',', '-', a space, a quote, a line end and the period itself
// stay as they are, while digits, '/' and '?' get one.
TEST(StandardErrorText, AppendsAPeriodWhenTheLastByteSortsAfterOne) {
    const TextCase cases[] = {
        {u"", u""},
        {u"Stream write error", u"Stream write error."},
        {u"List index out of bounds (0)", u"List index out of bounds (0)"},
        {u"Error 12345", u"Error 12345."},
        {u"讀取失敗", u"讀取失敗."},
        {u"Done.", u"Done."},
        {u"Stop!", u"Stop!"},
        {u"a,", u"a,"},
        {u"a-", u"a-"},
        {u"a ", u"a "},
        {u"\"quoted\"", u"\"quoted\""},
        {u"a\r\n", u"a\r\n"},
        // Just above the period.
        {u"a/", u"a/."},
        {u"Really?", u"Really?."},
        // The code page lacks it, so it is a "?" in byte order.
        {u"a😀", u"a😀."},
    };
    expectEach(standardErrorText, cases);
}

// Only the last path part counts, so the period in v1.2 cuts nothing; the first character stays as
// it is and the rest is lowered, and .hidden leaves nothing.
TEST(ApplicationTitle, FileNameCutAtItsFirstPeriodWithTheRestInLowerCase) {
    const TextCase cases[] = {
        {u"/opt/x/KELVARA.EXE", u"Kelvara"},
        {u"/opt/x/kelvara", u"kelvara"},
        {u"kelvara", u"kelvara"},
        {u"/usr/bin/KelVara.bin.old", u"Kelvara"},
        {u"/opt/v1.2/TOOL", u"Tool"},
        {u"/opt/x/.hidden", u""},
        {u"", u""},
        {u"/opt/x/ÉCLAIR.exe", u"Éclair"},
        {u"/opt/x/生鮮ABC.exe", u"生鮮abc"},
    };
    expectEach(applicationTitle, cases);
}

}  // namespace
}  // namespace kelvara
