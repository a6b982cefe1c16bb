/*
 * Checks the long time form: hour, minutes and seconds joined by the time separator, on a 24-hour
 * clock or on a 12-hour clock with its designator.
 */
#include <gtest/gtest.h>

#include "RegionalForms.h"
#include "text/ValueText.h"

namespace kelvara {
namespace {

using test::noLeadingZero;
using test::twelveHour;

struct TimeCase {
    RegionalSettings regional;
    QTime time;
    const char16_t* expected;
};

TEST(FormatLongTime, HourMinutesSecondsByTheRegionalClock) {
    // A 12-hour clock that still pads the hour, so 13:05:07 shows as 01:05:07.
    RegionalSettings twelveLeadingZero = twelveHour(false);
    twelveLeadingZero.hourLeadingZero = true;
    // Milliseconds are dropped, not rounded; on the 12-hour clock hour 0 shows as 12 before noon
    // and hour 12 as 12 after it, and minutes and seconds always keep two digits.
    const TimeCase cases[] = {
        {{}, {9, 5, 7}, u"09:05:07"},
        {{}, {0, 0, 0}, u"00:00:00"},
        {{}, {23, 59, 59, 999}, u"23:59:59"},
        {noLeadingZero(u':'), {9, 5, 7}, u"9:05:07"},
        {noLeadingZero(u':'), {14, 5, 7}, u"14:05:07"},
        {noLeadingZero(u'.'), {14, 7, 9}, u"14.07.09"},
        {twelveHour(false), {0, 30, 0}, u"12:30:00 上午"},
        {twelveHour(false), {11, 59, 59}, u"11:59:59 上午"},
        {twelveHour(false), {12, 0, 0}, u"12:00:00 下午"},
        {twelveHour(false), {13, 5, 7}, u"1:05:07 下午"},
        {twelveHour(true), {14, 7, 9}, u"下午 2:07:09"},
        {twelveHour(true), {1, 2, 3}, u"上午 1:02:03"},
        {twelveLeadingZero, {13, 5, 7}, u"01:05:07 下午"},
    };
    for (const TimeCase& c : cases) {
        EXPECT_EQ(formatLongTime(c.time, c.regional), QString::fromUtf16(c.expected))
            << QString::fromUtf16(c.expected).toStdString();
    }
}

}  // namespace
}  // namespace kelvara
