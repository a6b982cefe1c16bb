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
// The same as fromAnsi(bytes).toUtf8(), without the UTF-16 between: ASCII as it stands, shared
// when bytes is an array of its own held by no one else.
QByteArray ansiToUtf8(const QByteArray& bytes);

}  // namespace kelvara
