/*
 * Checks how numbers, dates and times turn into text under regional settings: the general float
 * form, scaled integers, money, the short date, the long time and the two joined.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "text/ValueText.h"

namespace kelvara {
namespace {

// Default settings with only the decimal separator turned into a comma, showing which outputs
// follow it.
RegionalSettings commaDecimal() {
    RegionalSettings regional;
    regional.decimalSeparator = u',';
    return regional;
}

struct FloatCase {
    double value;
    const char* period;
    const char* comma;
};

// Fifteen significant digits with trailing zeros dropped; plain from 0.0001 up to fifteen whole
// digits, otherwise scientific with a bare exponent such as 1E15 or 1E-5.
TEST(FormatFloatGeneral, FifteenSignificantDigitsPlainOrScientific) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // Rounding to fifteen digits comes first: 999999999999999.9 becomes 1E15 and
    // 0.00009999999999999999 becomes plain 0.0001, while 9.99999999999999e-5 stays scientific.
    // Negative zero prints as 0; INF, -INF and NAN have no separator.
    const FloatCase cases[] = {
        {0.1 + 0.2, "0.3", "0,3"},
        {1.0 / 3, "0.333333333333333", "0,333333333333333"},
        {2.0 / 3, "0.666666666666667", "0,666666666666667"},
        {0.5, "0.5", "0,5"},
        {-0.5, "-0.5", "-0,5"},
        {1234.5, "1234.5", "1234,5"},
        {100, "100", "100"},
        {0, "0", "0"},
        {-0.0, "0", "0"},
        {123456789012345, "123456789012345", "123456789012345"},
        {1e14, "100000000000000", "100000000000000"},
        {0.0001, "0.0001", "0,0001"},
        {0.00015, "0.00015", "0,00015"},
        // Below 0.0001 only until rounding to 15 digits lifts it there.
        {0.00009999999999999999, "0.0001", "0,0001"},
        {9.99999999999999e-5, "9.99999999999999E-5", "9,99999999999999E-5"},
        {0.00001, "1E-5", "1E-5"},
        {-0.00001, "-1E-5", "-1E-5"},
        {1.5e-7, "1.5E-7", "1,5E-7"},
        {1e15, "1E15", "1E15"},
        {999999999999999.9, "1E15", "1E15"},
        {1.25e20, "1.25E20", "1,25E20"},
        {12345678901234567890.0, "1.23456789012346E19", "1,23456789012346E19"},
        {std::numeric_limits<double>::max(), "1.79769313486232E308", "1,79769313486232E308"},
        {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324",
         "4,94065645841247E-324"},
        {kInf, "INF", "INF"},
        {-kInf, "-INF", "-INF"},
        {std::nan(""), "NAN", "NAN"},
    };
    for (const FloatCase& c : cases) {
        EXPECT_EQ(formatFloatGeneral(c.value, {}), QString::fromLatin1(c.period)) << c.period;
        EXPECT_EQ(formatFloatGeneral(c.value, commaDecimal()), QString::fromLatin1(c.comma))
            << c.comma;
    }
}

struct ScaledCase {
    qint64 unscaled;
    int scale;
    const char* expected;
};

// The unscaled value goes over ten to the scale, then trailing zeros and a bare point are dropped:
// 3550 at scale 2 is 35.50, printed as 35.5, and 10000 at scale 4 is 1.
TEST(FormatScaled, PlainDecimalWithoutTrailingZeros) {
    // Ten to the 20th is beyond qint64 and its minimum has no positive counterpart, so the last
    // cases catch overflow in either step.
    const ScaledCase cases[] = {
        {3550, 2, "35.5"},
        {3500, 2, "35"},
        {-3550, 2, "-35.5"},
        {0, 2, "0"},
        {0, 0, "0"},
        {123, 0, "123"},
        {-123, 0, "-123"},
        {10000, 4, "1"},
        {5, 4, "0.0005"},
        {-5, 4, "-0.0005"},
        {125000, 4, "12.5"},
        {1, 20, "0.00000000000000000001"},
        {std::numeric_limits<qint64>::max(), 4, "922337203685477.5807"},
        {std::numeric_limits<qint64>::min(), 4, "-922337203685477.5808"},
        {std::numeric_limits<qint64>::min(), 0, "-9223372036854775808"},
    };
    for (const ScaledCase& c : cases) {
        EXPECT_EQ(formatScaled(c.unscaled, c.scale, {}), QString::fromLatin1(c.expected))
            << c.expected;
    }
    // The comma takes the point's place and the sign stays in front.
    EXPECT_EQ(formatScaled(-3550, 2, commaDecimal()), u"-35,5"_qs);
}

struct CurrencyCase {
    double value;
    const char* expected;
};

// Rounded at the fourth decimal, then stripped of trailing zeros, and written in full however
// large, as 1e20 shows.
TEST(FormatCurrency, FourDecimalsAtMostNeverScientific) {
    // 0.12345 gives 0.1235 and 0.00005 gives 0.0001; 0.00001 rounds to 0, and a negative value
    // that rounds to zero loses its minus.
    const CurrencyCase cases[] = {
        {12.50, "12.5"},
        {3.00, "3"},
        {-12.5, "-12.5"},
        {0, "0"},
        {1e20, "100000000000000000000"},
        {1.0 / 3, "0.3333"},
        {2.0 / 3, "0.6667"},
        {0.12345, "0.1235"},
        {0.00005, "0.0001"},
        {0.00001, "0"},
        // Rounds to zero, which has no sign.
        {-0.00001, "0"},
        {-0.0, "0"},
        {0.1 + 0.2, "0.3"},
        {std::numeric_limits<double>::infinity(), "INF"},
    };
    for (const CurrencyCase& c : cases) {
        EXPECT_EQ(formatCurrency(c.value, {}), QString::fromLatin1(c.expected)) << c.expected;
    }
    // Only the separator changes, and a whole number shows none.
    EXPECT_EQ(formatCurrency(12.5, commaDecimal()), u"12,5"_qs);
    EXPECT_EQ(formatCurrency(3, commaDecimal()), u"3"_qs);
}

struct DateCase {
    const char16_t* pattern;
    char16_t separator;
    QDate date;
    const char16_t* expected;
};

// yyyy pads the year to four digits (99 gives 0099), yy keeps its last two, MM and dd pad to two
// while M and d don't.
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
    // Each slash in the pattern becomes the settings' separator; other characters, such as the
    // periods of dd.MM.yyyy, are kept.
    for (const DateCase& c : cases) {
        RegionalSettings regional;
        regional.shortDatePattern = QString::fromUtf16(c.pattern);
        regional.dateSeparator = c.separator;
        EXPECT_EQ(formatShortDate(c.date, regional), QString::fromUtf16(c.expected))
            << regional.shortDatePattern.toStdString();
    }
}

// A 12-hour clock, an unpadded hour, and the designators 上午 and 下午 before or after the time as
// asked.
RegionalSettings twelveHour(bool designatorBefore) {
    RegionalSettings regional;
    regional.hourLeadingZero = false;
    regional.twelveHourClock = true;
    regional.designatorBeforeTime = designatorBefore;
    regional.amDesignator = u"上午"_qs;
    regional.pmDesignator = u"下午"_qs;
    return regional;
}

// A 24-hour clock with an unpadded hour and the given separator.
RegionalSettings noLeadingZero(char16_t timeSeparator) {
    RegionalSettings regional;
    regional.hourLeadingZero = false;
    regional.timeSeparator = timeSeparator;
    return regional;
}

struct TimeCase {
    RegionalSettings regional;
    QTime time;
    const char16_t* expected;
};

// twelveHour with padding turned back on, so 13:05:07 shows as 01:05:07.
TEST(FormatLongTime, HourMinutesSecondsByTheRegionalClock) {
    RegionalSettings twelveLeadingZero = twelveHour(false);
    twelveLeadingZero.hourLeadingZero = true;
    // Milliseconds are dropped, never rounded up, so 23:59:59.999 stays 23:59:59; on the 12-hour
    // clock hour 0 is 12 before noon and hour 12 is 12 after it.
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

struct DateTimeCase {
    QTime time;
    const char16_t* expected;
};

// Midnight is judged in whole seconds: a time within the first second prints the date alone, while
// one second on adds the long time.
TEST(FormatDateTime, DateAloneAtMidnightElseDateAndLongTime) {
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
    // The dash reaches the default yyyy/MM/dd pattern, and the designator comes before the time.
    RegionalSettings regional = twelveHour(true);
    regional.dateSeparator = u'-';
    EXPECT_EQ(formatDateTime(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)), regional),
              u"2024-03-05 下午 2:07:09"_qs);
}

}  // namespace
}  // namespace kelvara
