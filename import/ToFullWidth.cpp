#include "import/ToFullWidth.h"

#include <QChar>
#include <algorithm>
#include <array>
#include <cstring>

#include "import/DoubleByte.h"
#include "text/CodePage.h"

namespace kelvara {

namespace {

// The mapping's destination holds 256 bytes.
constexpr qsizetype kLimit = 256;

// The full-width form of a byte: its one or two code page 950 bytes.
struct FullWidthForm {
    char bytes[2];
    qsizetype size;
};

// The form of every byte 0x20..0x7E, taken from the code page itself; a character the code page
// lacks keeps its own byte rather than becoming "?".
const std::array<FullWidthForm, 0x7F>& fullWidthForms() {
    static const std::array<FullWidthForm, 0x7F> forms = [] {
        std::array<FullWidthForm, 0x7F> table{};
        for (int byte = 0x20; byte < 0x7F; ++byte) {
            const char16_t wide = byte == 0x20 ? u'\u3000' : char16_t(byte + 0xFEE0);
            const QChar character(wide);
            const QByteArray encoded = toAnsi(QStringView(&character, 1));
            table[size_t(byte)] = encoded.size() == 2 ? FullWidthForm{{encoded[0], encoded[1]}, 2}
                                                      : FullWidthForm{{char(byte), 0}, 1};
        }
        return table;
    }();
    return forms;
}

}  // namespace

void ToFullWidth(QByteArrayView text, QByteArray& result) {
    const auto& forms = fullWidthForms();
    // Written in place, one character after the other: at most two bytes each.
    result.resize(std::min(text.size() * 2, kLimit));
    char* const begin = result.data();
    char* out = begin;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == 0) {
            break;
        }
        const qsizetype length = characterLength(text, i);
        const char* piece = text.data() + i;
        qsizetype pieceSize = length;
        if (byte >= 0x20 && byte < 0x7F) {
            piece = forms[byte].bytes;
            pieceSize = forms[byte].size;
        }
        i += length - 1;
        if ((out - begin) + pieceSize > kLimit) {
            break;
        }
        std::memcpy(out, piece, size_t(pieceSize));
        out += pieceSize;
    }
    result.truncate(out - begin);
}

QByteArray ToFullWidth(QByteArrayView text) {
    QByteArray result;
    ToFullWidth(text, result);
    return result;
}

}  // namespace kelvara
