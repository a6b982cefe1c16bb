/*
 * Checks that the date box shows year, month and day joined by the regional separator.
 */
#include <gtest/gtest.h>

#include "text/Regional.h"
#include "text/ValueText.h"

namespace kelvara {
namespace {

struct DateBoxCase {
    char16_t separator;
    QDate date;
    const char16_t* expected;
};

TEST(FormatDateBoxDate, YearMonthDayWhateverTheShortDatePattern) {
    const DateBoxCase cases[] = {
        {u'/', {2024, 5, 1}, u"2024/05/01"},
        {u'-', {2024, 5, 1}, u"2024-05-01"},
        {u'.', {2024, 12, 31}, u"2024.12.31"},
    };
    for (const DateBoxCase& c : cases) {
        RegionalSettings regional;
        regional.dateSeparator = c.separator;
        // A month-first pattern the box must ignore: only the separator comes from the settings.
        regional.shortDatePattern = u"M/d/yy"_qs;
        EXPECT_EQ(formatDateBoxDate(c.date, regional), QString::fromUtf16(c.expected));
    }
}

}  // namespace
}  // namespace kelvara
