/*
 * Checks that an integer with a decimal scale prints as a plain decimal without trailing zeros.
 */
#include <gtest/gtest.h>

#include <limits>

#include "RegionalForms.h"
#include "text/ValueText.h"

namespace kelvara {
namespace {

using test::commaDecimal;

struct ScaledCase {
    qint64 unscaled;
    int scale;
    const char* expected;
};

TEST(FormatScaled, PlainDecimalWithoutTrailingZeros) {
    // The value is unscaled over ten to the scale: 3550 at scale 2 is 35.50, shown as 35.5. Ten to
    // the 20th is beyond qint64 and its minimum has no positive counterpart, so the last cases
    // catch overflow in either step.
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
    EXPECT_EQ(formatScaled(-3550, 2, commaDecimal()), u"-35,5"_qs);
}

}  // namespace
}  // namespace kelvara
