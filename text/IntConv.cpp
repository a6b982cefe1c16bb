/*
 * Parses a 32-bit integer from byte text with no failure path but the fallback. strToIntDef skips
 * leading spaces, takes a sign, picks base 16 from a prefix, then adds digits through digitValue.
 * A bad character, no digits or a value past the limit gives the fallback.
 */
#include "text/IntConv.h"

namespace kelvara {

namespace {

// -1 means no digit of base, and strToIntDef returns the fallback for it, trailing blanks
// included.
int digitValue(char c, int base) {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::int32_t strToIntDef(QByteArrayView text, std::int32_t fallback) {
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size && text[i] == ' ') ++i;
    bool negative = false;
    if (i < size && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < size && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < size && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Blanks alone, a lone sign or a bare prefix leave no digits.
    if (i == size) return fallback;

    // Hexadecimal digits are a 32-bit pattern; decimal ones must fit the signed range.
    const std::uint64_t limit = base == 16 ? 0xFFFFFFFFu : (negative ? 0x80000000u : 0x7FFFFFFFu);
    // 64 bits hold one step past any limit, so the check runs before anything can wrap.
    std::uint64_t magnitude = 0;
    for (; i < size; ++i) {
        const int digit = digitValue(text[i], base);
        if (digit < 0) return fallback;
        magnitude = magnitude * base + digit;
        if (magnitude > limit) return fallback;
    }
    std::uint32_t pattern = static_cast<std::uint32_t>(magnitude);
    // Unsigned negation: "-2147483648" has magnitude 0x80000000, which stays 0x80000000 and reads
    // as the minimum; "-$1" gives -1.
    if (negative) pattern = 0u - pattern;
    return static_cast<std::int32_t>(pattern);
}

}  // namespace kelvara
