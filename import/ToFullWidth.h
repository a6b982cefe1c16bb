#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace kelvara {

// The half-width to full-width mapping of the item names, over code page 950 bytes.
//
// Every ASCII character 0x21..0x7E becomes its full-width form (U+FF01..U+FF5E) and the blank
// the ideographic space U+3000, each as its two bytes in code page 950 ("Apple 2kg" gives the 18
// bytes of "Ａｐｐｌｅ　２ｋｇ"). The six characters the code page has no full-width form for
// (" ' [ ] ^ `) stay as they are. Double-byte characters and control bytes are copied unchanged.
// The result ends at the input's first zero byte and holds at most 256 bytes, never ending in
// half a character.
QByteArray ToFullWidth(QByteArrayView text);
// The same into result, in the capacity it already has where that suffices. text must not lie in
// result.
void ToFullWidth(QByteArrayView text, QByteArray& result);

}  // namespace kelvara
