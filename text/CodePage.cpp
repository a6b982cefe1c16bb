#include "text/CodePage.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace kelvara {

namespace {
// ICU's "cp950" is IBM's variant, which maps some signs to other bytes: always ask for Microsoft's.
constexpr const char* kCodePageName = "windows-950";
// The UTF-8 of every double-byte character, read from the converter itself so that both ways
// give the same bytes. A pair the converter does not read as one character of its own is left
// out, and a text holding one goes the long way.
class PairTable {
public:
    PairTable() {
        for (int lead = kFirstLead; lead <= kLastLead; ++lead) {
            for (int trail = kFirstTrail; trail <= 0xFF; ++trail) {
                const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                const QString text = fromAnsi(QByteArrayView(pair, 2));
                if (text.size() != 1 || text[0].isSurrogate() ||
                    text[0] == QChar::ReplacementCharacter) {
                    continue;
                }
                const QByteArray utf8 = text.toUtf8();
                Entry& entry = entries_[index(lead, trail)];
                entry[0] = static_cast<char>(utf8.size());
                std::copy(utf8.begin(), utf8.end(), entry.begin() + 1);
            }
        }
    }
    // Appends the pair's UTF-8 at out, where three bytes must be free; false when the pair is
    // not in the table.
    bool append(unsigned char lead, unsigned char trail, char*& out) const {
        if (lead < kFirstLead || lead > kLastLead || trail < kFirstTrail) {
            return false;
        }
        const Entry& entry = entries_[index(lead, trail)];
        // Always three bytes, of which those past the character's are written over next.
        std::memcpy(out, entry.data() + 1, 3);
        out += entry[0];
        return entry[0] > 0;
    }

private:
    static constexpr int kFirstLead = 0x81;
    static constexpr int kLastLead = 0xFE;
    static constexpr int kFirstTrail = 0x40;
    static constexpr int kTrails = 0x100 - kFirstTrail;
    using Entry = std::array<char, 4>;  // the length, then up to three bytes
    static size_t index(int lead, int trail) {
        return static_cast<size_t>((lead - kFirstLead) * kTrails + (trail - kFirstTrail));
    }
    std::array<Entry, (kLastLead - kFirstLead + 1) * kTrails> entries_{};
};

}  // namespace

// Opening a converter costs far more than converting one value, and the imports and the export
// convert every value; the code page is stateless, so one converter per thread serves all calls.
QByteArray toAnsi(QStringView text) {
    if (text.isEmpty()) {
        return {};
    }
    thread_local QStringEncoder encoder(kCodePageName, QStringConverter::Flag::Stateless);
    Q_ASSERT(encoder.isValid());
    return encoder.encode(text);
}

QString fromAnsi(QByteArrayView bytes) {
    if (bytes.isEmpty()) {
        return {};
    }
    thread_local QStringDecoder decoder(kCodePageName, QStringConverter::Flag::Stateless);
    Q_ASSERT(decoder.isValid());
    return decoder.decode(bytes);
}

void ansiToUtf8(QByteArrayView bytes, QByteArray& utf8) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype size = bytes.size();
    if (std::all_of(in, in + size, [](unsigned char byte) { return byte < 0x80; })) {
        // ASCII is its own UTF-8.
        utf8.resize(size);
        std::copy_n(bytes.data(), size, utf8.data());
        return;
    }
    static const auto table = std::make_unique<const PairTable>();
    // A pair of bytes gives at most three of UTF-8, a single byte one: writing three for every
    // pair stays within half as much again as the bytes read.
    utf8.resize(size * 3 / 2 + 1);
    char* const begin = utf8.data();
    char* out = begin;
    for (qsizetype i = 0; i < size; ++i) {
        if (in[i] < 0x80) {
            *out++ = static_cast<char>(in[i]);
        } else if (i + 1 < size && table->append(in[i], in[i + 1], out)) {
            ++i;
        } else {
            utf8 = fromAnsi(bytes).toUtf8();
            return;
        }
    }
    utf8.truncate(out - begin);
}

}  // namespace kelvara
