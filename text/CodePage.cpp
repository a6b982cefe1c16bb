#include "text/CodePage.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace kelvara {

namespace {
// ICU's "cp950" is IBM's variant, which maps some signs to other bytes: always ask for Microsoft's.
constexpr const char* kCodePageName = "windows-950";
}  // namespace

QByteArray toAnsi(QStringView text) {
    QStringEncoder encoder(kCodePageName);
    Q_ASSERT(encoder.isValid());
    return encoder.encode(text);
}

QString fromAnsi(QByteArrayView bytes) {
    QStringDecoder decoder(kCodePageName);
    Q_ASSERT(decoder.isValid());
    return decoder.decode(bytes);
}

}  // namespace kelvara
