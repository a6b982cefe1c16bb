#pragma once

#include <QByteArrayView>
#include <cstdint>

namespace kelvara {

// Integer conversion with default: leading blanks, an optional sign, then decimal digits within
// the signed 32-bit range or a hexadecimal number ("$", "x", "X", "0x", "0X") of at most 32 bits,
// taken as a 32-bit pattern. Any other text gives the fallback.
std::int32_t strToIntDef(QByteArrayView text, std::int32_t fallback);

}  // namespace kelvara
