#include "import/ToFullWidth.h"

#include <QChar>
#include <array>

#include "import/DoubleByte.h"
#include "text/CodePage.h"

namespace kelvara {

namespace {

// The mapping's destination holds 256 bytes.
constexpr qsizetype kLimit = 256;

// The code page 950 bytes of the full-width form of every byte 0x20..0x7E, taken from the
// code page itself; a character the code page lacks keeps its own byte rather than becoming "?".
const std::array<QByteArray, 0x7F>& fullWidthForms() {
    static const std::array<QByteArray, 0x7F> forms = [] {
        std::array<QByteArray, 0x7F> table;
        for (int byte = 0x20; byte < 0x7F; ++byte) {
            const char16_t wide = byte == 0x20 ? u'\u3000' : char16_t(byte + 0xFEE0);
            const QChar character(wide);
            const QByteArray encoded = toAnsi(QStringView(&character, 1));
            table[size_t(byte)] = encoded.size() == 2 ? encoded : QByteArray(1, char(byte));
        }
        return table;
    }();
    return forms;
}

}  // namespace

QByteArray ToFullWidth(const QByteArray& text) {
    const auto& forms = fullWidthForms();
    QByteArray result;
    result.reserve(std::min(text.size() * 2, kLimit));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == 0) {
            break;
        }
        const qsizetype length = characterLength(text, i);
        const QByteArrayView piece = byte >= 0x20 && byte < 0x7F
                                         ? QByteArrayView(forms[byte])
                                         : QByteArrayView(text.constData() + i, length);
        i += length - 1;
        if (result.size() + piece.size() > kLimit) {
            break;
        }
        result.append(piece);
    }
    return result;
}

}  // namespace kelvara
