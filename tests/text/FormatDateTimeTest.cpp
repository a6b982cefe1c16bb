/*
 * Checks that a date and time shows as the short date alone at midnight, else as the short date
 * followed by the long time.
 */
#include <gtest/gtest.h>

#include "RegionalForms.h"
#include "text/ValueText.h"

namespace kelvara {
namespace {

using test::twelveHour;

struct DateTimeCase {
    QTime time;
    const char16_t* expected;
};

TEST(FormatDateTime, DateAloneAtMidnightElseDateAndLongTime) {
    // Milliseconds don't count: 00:00:00.999 is still midnight, while one second past is not.
    const DateTimeCase cases[] = {
        {{0, 0, 0}, u"2024/03/05"},          {{0, 0, 0, 1}, u"2024/03/05"},
        {{0, 0, 0, 999}, u"2024/03/05"},     {{0, 0, 1}, u"2024/03/05 00:00:01"},
        {{0, 1, 0}, u"2024/03/05 00:01:00"}, {{14, 7, 9, 500}, u"2024/03/05 14:07:09"},
    };
    for (const DateTimeCase& c : cases) {
        EXPECT_EQ(formatDateTime(QDateTime(QDate(2024, 3, 5), c.time), {}),
                  QString::fromUtf16(c.expected))
            << QString::fromUtf16(c.expected).toStdString();
    }
    // The dash reaches the default date pattern, and the designator stands before the 12-hour
    // time.
    RegionalSettings regional = twelveHour(true);
    regional.dateSeparator = u'-';
    EXPECT_EQ(formatDateTime(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)), regional),
              u"2024-03-05 下午 2:07:09"_qs);
}

}  // namespace
}  // namespace kelvara
