/*
 * Checks that ToFullWidth turns each printable ASCII byte into the two-byte full-width character
 * of the code page that fromAnsi decodes. Six characters with no full-width form, control bytes
 * and existing double-byte characters are kept as they are. Output stops at the first zero byte
 * and never exceeds 256 bytes. A two-byte character is never split at that limit.
 */
#include <gtest/gtest.h>

#include "import/ToFullWidth.h"
#include "text/CodePage.h"

using namespace kelvara;

// Spot checks from the table. The letters run across a lead-byte boundary: "v" ends the A2 run and
// "w" starts the A3 one.
TEST(ToFullWidth, GivesTheListedCodePageBytes) {
    const struct {
        const char* ascii;
        QByteArray bytes;
    } cases[] = {
        {" ", "\xA1\x40"}, {"0", "\xA2\xAF"}, {"9", "\xA2\xB8"},
        {"A", "\xA2\xCF"}, {"Z", "\xA2\xE8"}, {"a", "\xA2\xE9"},
        {"v", "\xA2\xFE"}, {"w", "\xA3\x40"}, {"z", "\xA3\x43"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToFullWidth(c.ascii).toHex(' '), c.bytes.toHex(' ')) << c.ascii;
    }
}

TEST(ToFullWidth, EveryPrintableAsciiBecomesItsFullWidthFormOrStaysWhereTheCodePageHasNone) {
    // These six have no full-width form in the code page, so each comes out as its single input
    // byte.
    const QByteArray withoutForm = "\"'[]^`";
    for (char c = 0x21; c < 0x7F; ++c) {
        const QByteArray wide = ToFullWidth(QByteArray(1, c));
        if (withoutForm.contains(c)) {
            EXPECT_EQ(wide, QByteArray(1, c)) << c;
        } else {
            EXPECT_EQ(wide.size(), 2) << c;
            // A full-width form sits at its ASCII code plus 0xFEE0 in Unicode, e.g. '!' 0x21
            // becomes U+FF01.
            EXPECT_EQ(fromAnsi(wide), QString(QChar(char16_t(c + 0xFEE0)))) << c;
        }
    }
}

// A lead byte keeps its trail byte as a pair, even when that trail byte alone would read as ASCII.
// A lead byte with no valid trail byte passes through, and the next byte is converted: "\xA4 "
// gives A4 A1 40.
TEST(ToFullWidth, KeepsDoubleByteAndControlBytes) {
    const struct {
        QByteArray in;
        QByteArray out;
    } cases[] = {
        {"\xC4\xAB\xAA\x47", "\xC4\xAB\xAA\x47"},  // 蘋果, trail byte 0x47 is "G"
        {"\xA5\x5C", "\xA5\x5C"},                  // 功, trail byte 0x5C is "\"
        {"\t\r\n\x7F\x1F", "\t\r\n\x7F\x1F"},
        {"a\xA4", "\xA2\xE9\xA4"},  // a lone lead byte at the end
        {"\xA4 ", "\xA4\xA1\x40"},  // a lead byte without a trail byte
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToFullWidth(c.in).toHex(' '), c.out.toHex(' ')) << c.in.toHex(' ').constData();
    }
}

TEST(ToFullWidth, EndsAtTheFirstZeroByteAndWithin256BytesOnWholeCharacters) {
    // The zero byte ends the input, so "cd" is dropped.
    EXPECT_EQ(ToFullWidth(QByteArray("ab\0cd", 5)), "\xA2\xE9\xA2\xEA");
    // 128 × 2 = 256 fills the limit exactly, and 200 'a' are cut to the same 256.
    EXPECT_EQ(ToFullWidth(QByteArray(128, 'a')).size(), 256);
    EXPECT_EQ(ToFullWidth(QByteArray(200, 'a')).size(), 256);
    // The tab stays one byte, so 1 + 127 × 2 = 255. A 128th pair would reach 257, so it is left
    // out.
    const QByteArray odd = ToFullWidth("\t" + QByteArray(200, 'a'));
    EXPECT_EQ(odd.size(), 255) << "the 128th full-width character does not fit";
    EXPECT_EQ(odd.right(2), "\xA2\xE9");
}
