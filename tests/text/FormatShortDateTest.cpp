/*
 * Checks that the short date follows the pattern's fields and puts the regional separator where
 * the pattern has a slash.
 */
#include <gtest/gtest.h>

#include "text/ValueText.h"

namespace kelvara {
namespace {

struct DateCase {
    const char16_t* pattern;
    char16_t separator;
    QDate date;
    const char16_t* expected;
};

TEST(FormatShortDate, FollowsThePatternWithTheRegionalSeparator) {
    const DateCase cases[] = {
        {u"yyyy/MM/dd", u'/', {2024, 5, 1}, u"2024/05/01"},
        {u"yyyy/MM/dd", u'-', {2024, 5, 1}, u"2024-05-01"},
        {u"yyyy/M/d", u'/', {2024, 5, 1}, u"2024/5/1"},
        {u"yyyy/M/d", u'/', {2024, 12, 31}, u"2024/12/31"},
        {u"M/d/yy", u'/', {2024, 5, 1}, u"5/1/24"},
        {u"dd/MM/yy", u'.', {2009, 11, 3}, u"03.11.09"},
        {u"yyyy/MM/dd", u'/', {99, 1, 2}, u"0099/01/02"},
        // Other characters stand as they are.
        {u"dd.MM.yyyy", u'/', {2024, 5, 1}, u"01.05.2024"},
    };
    for (const DateCase& c : cases) {
        RegionalSettings regional;
        // yyyy pads the year to four digits (99 gives 0099), yy keeps its last two, MM and dd pad
        // to two while M and d don't; a period in the pattern stays a period.
        regional.shortDatePattern = QString::fromUtf16(c.pattern);
        regional.dateSeparator = c.separator;
        EXPECT_EQ(formatShortDate(c.date, regional), QString::fromUtf16(c.expected))
            << regional.shortDatePattern.toStdString();
    }
}

}  // namespace
}  // namespace kelvara
