/*
 * Checks applicationTitle against a table of paths: only the file name after the last "/" is cut
 * at its first period, and each character after the first is lowered.
 */
#include <gtest/gtest.h>

#include "TextCases.h"
#include "util/ErrorText.h"

namespace kelvara {
namespace {

using test::expectEach;
using test::TextCase;

TEST(ApplicationTitle, FileNameCutAtItsFirstPeriodWithTheRestInLowerCase) {
    // "/opt/v1.2/TOOL" shows that a period in a folder does not cut. A name that starts with a
    // period gives an empty title, as an empty path does.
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
