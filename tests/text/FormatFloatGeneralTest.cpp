/*
 * Checks the general float form: fifteen significant digits, trailing zeros dropped, plain within
 * a range and scientific outside it, with the regional decimal separator.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "RegionalForms.h"
#include "text/ValueText.h"

namespace kelvara {
namespace {

using test::commaDecimal;

struct FloatCase {
    double value;
    const char* period;
    const char* comma;
};

TEST(FormatFloatGeneral, FifteenSignificantDigitsPlainOrScientific) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // Plain from 0.0001 up to fifteen whole digits; 1e15 and values below 0.0001 go scientific
    // with a bare E, no plus sign and no leading zeros in the exponent.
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
    // Rounding to fifteen digits comes before the choice of form: 999999999999999.9 becomes 1E15
    // and 0.00009999999999999999 becomes plain 0.0001.
    for (const FloatCase& c : cases) {
        // Default settings give the period; INF, -INF and NAN have no separator and read the same
        // both ways.
        EXPECT_EQ(formatFloatGeneral(c.value, {}), QString::fromLatin1(c.period)) << c.period;
        EXPECT_EQ(formatFloatGeneral(c.value, commaDecimal()), QString::fromLatin1(c.comma))
            << c.comma;
    }
}

}  // namespace
}  // namespace kelvara
