#pragma once

#include <QByteArrayView>

namespace kelvara {

// Code page 950 characters are one byte, or a lead byte 0x81..0xFE with a trail byte.
constexpr bool isLeadByte(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }
constexpr bool isTrailByte(unsigned char byte) {
    return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0xA1 && byte <= 0xFE);
}

// The length in bytes of the character at position i: 2 for a lead byte followed by a trail
// byte, else 1.
inline qsizetype characterLength(QByteArrayView text, qsizetype i) {
    return isLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() &&
                   isTrailByte(static_cast<unsigned char>(text[i + 1]))
               ? 2
               : 1;
}

}  // namespace kelvara
