/*
 * Checks which texts strToIntDef takes as 32-bit integers, and that any other text, or one out of
 * range, gives the fallback.
 */
#include <gtest/gtest.h>

#include <QByteArray>

#include "text/IntConv.h"

namespace kelvara {
namespace {

// No accepted case gives 77, so a fallback can't pass for a parse.
constexpr std::int32_t kFallback = 77;

struct IntCase {
    const char* text;
    std::int32_t expected;
};

TEST(StrToIntDef, AcceptsIntegerTextsAndGivesTheFallbackForAnyOther) {
    // Leading spaces are skipped, but tabs and trailing spaces fail; one sign may come before a
    // hex prefix ($, 0x, 0X, x or X), and leading zeros don't count towards the range. Hex is read
    // as a bit pattern, so $FFFFFFFF is -1, and the sign then negates it with wraparound:
    // -$FFFFFFFF gives 1 and -$80000000 stays the minimum. A decimal text must fit the range as
    // written.
    const IntCase cases[] = {
        // Decimal.
        {"012345", 12345},
        {"+12345", 12345},
        {"-12345", -12345},
        {"000000", 0},
        {"0", 0},
        {" 12345", 12345},
        {"    -7", -7},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"00000000000000002147483647", 2147483647},
        // Hexadecimal, a 32-bit pattern under any of its prefixes.
        {"$00FFF", 0xFFF},
        {"0x1F", 31},
        {"X1f", 31},
        {"x1F", 31},
        {"0XaBc", 0xABC},
        {"$FFFFFFFF", -1},
        {"$7FFFFFFF", INT32_MAX},
        {"$80000000", INT32_MIN},
        {"$000000000FFFFFFFF", -1},
        {"-$10", -16},
        {"+$10", 16},
        {" -0x1", -1},
        {"-$FFFFFFFF", 1},
        {"-$80000000", INT32_MIN},
        // Not integer texts.
        {"A12345", kFallback},
        {"12345 ", kFallback},
        {"12345x", kFallback},
        {"0X", kFallback},
        {"0x", kFallback},
        {"$", kFallback},
        {"+", kFallback},
        {"-", kFallback},
        {"1.5", kFallback},
        {"1,5", kFallback},
        {"", kFallback},
        {"   ", kFallback},
        {"\t5", kFallback},
        {"- 5", kFallback},
        {"+-5", kFallback},
        {"0x-5", kFallback},
        {"$G", kFallback},
        {"0x0x1", kFallback},
        {"12a", kFallback},
        {"１２", kFallback},
        // Too large.
        {"2147483648", kFallback},
        {"-2147483649", kFallback},
        {"99999999999", kFallback},
        {"$100000000", kFallback},
    };
    for (const IntCase& c : cases) {
        EXPECT_EQ(strToIntDef(c.text, kFallback), c.expected) << '"' << c.text << '"';
    }
}

TEST(StrToIntDef, StopsAtTheViewsEnd) {
    // A view cut out of a longer text reads only its own bytes.
    const QByteArray text("12345");
    // The view ends after 123, though 45 follows it in memory.
    EXPECT_EQ(strToIntDef(QByteArrayView(text).first(3), 0), 123);
    // The NUL inside the view makes it no integer text, so the fallback 0 comes back, not 7.
    EXPECT_EQ(strToIntDef(QByteArrayView("7\0"
                                         "8",
                                         3),
                          0),
              0);
}

}  // namespace
}  // namespace kelvara
