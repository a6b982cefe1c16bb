#include "text/CodePage.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace kelvara {

namespace {
// ICU's "cp950" is IBM's variant, which maps some signs to other bytes: always ask for Microsoft's.
constexpr const char* kCodePageName = "windows-950";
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

}  // namespace kelvara
