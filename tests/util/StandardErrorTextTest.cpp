#include <gtest/gtest.h>

#include "TextCases.h"
#include "util/ErrorText.h"

namespace kelvara {
namespace {

using test::expectEach;
using test::TextCase;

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

// Texts from outside reach the box and standard error with their control characters escaped,
// one form for each; line feeds, with a carriage return before one, stay line breaks. The period
// follows the message's own last character.
TEST(StandardErrorText, ShowsControlCharactersEscapedAndKeepsLineBreaks) {
    const TextCase cases[] = {
        {u"erp\x1b]0;pwned\a\x1b[2J\x1b[1;31mALERT\rover",
         u"erp\\x1b]0;pwned\\x07\\x1b[2J\\x1b[1;31mALERT\\rover."},
        {u"line 1\nline 2\r\nline 3", u"line 1\nline 2\r\nline 3."},
        {u"cr at the end\r", u"cr at the end\\r"},
        {u"a\tb", u"a\\tb."},
        {u"del\x7f c1\x9b\x85 \x9f\xa0", u"del\\x7f c1\\x9b\\x85 \\x9f\xa0."},
        {u"\x1b", u"\\x1b"},
        {u"D:\\Orlimba\\Data\\Input\\", u"D:\\Orlimba\\Data\\Input\\."},
        {u"蘋果\x1b", u"蘋果\\x1b"},
    };
    expectEach(standardErrorText, cases);
    EXPECT_EQ(standardErrorText(QStringView(u"nul\0byte", 8).toString()), u"nul\\x00byte.");
}

}  // namespace
}  // namespace kelvara
