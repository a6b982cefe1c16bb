#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <utility>

namespace kelvara {

// The "Key=Value;Key=Value" pairs of a connection string, in their order, read as OLE DB reads
// them: blanks around keys and values do not count; a value in double or single quotes may hold
// ";", "=" and blanks at either end, and a quote of its own kind inside it is doubled; "==" in a
// key is one "=". A part without "=" is skipped. Throws "The initialization string is
// malformed from index <n>" at a quote that is not closed or
// text after a closing quote, <n> counting from 0 where that pair begins.
QList<std::pair<QString, QString>> connectionStringPairs(QStringView text);

// The value of key (regardless of case) in text, the first one when it is there more than once;
// empty when it is not there.
QString connectionStringValue(QStringView text, QStringView key);

}  // namespace kelvara
