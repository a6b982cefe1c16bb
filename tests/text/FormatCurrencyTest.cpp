/*
 * Checks that money values round to at most four decimals, lose trailing zeros and never turn
 * scientific.
 */
#include <gtest/gtest.h>

#include <limits>

#include "RegionalForms.h"
#include "text/ValueText.h"

namespace kelvara {
namespace {

using test::commaDecimal;

struct CurrencyCase {
    double value;
    const char* expected;
};

TEST(FormatCurrency, FourDecimalsAtMostNeverScientific) {
    // Rounding at the fourth decimal: 0.12345 gives 0.1235, 0.00005 gives 0.0001, 0.00001 gives 0;
    // 1e20 is written in full.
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
    // Only the decimal separator follows the regional settings.
    EXPECT_EQ(formatCurrency(12.5, commaDecimal()), u"12,5"_qs);
    EXPECT_EQ(formatCurrency(3, commaDecimal()), u"3"_qs);
}

}  // namespace
}  // namespace kelvara
