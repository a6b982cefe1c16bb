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

}  // namespace
}  // namespace kelvara
