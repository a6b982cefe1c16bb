#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace kelvara {

// Text of this system is code page 950 bytes (the published Microsoft table, "windows-950").
// A character the code page lacks becomes "?", the code page's default character.
QByteArray toAnsi(QStringView text);
QString fromAnsi(QByteArrayView bytes);
// Sets utf8 to the bytes of fromAnsi(bytes).toUtf8(), without the UTF-16 between, in the
// capacity utf8 already has where it suffices: a caller converting text after text into one
// array allocates once. bytes must not lie in utf8.
void ansiToUtf8(QByteArrayView bytes, QByteArray& utf8);

}  // namespace kelvara
