#pragma once

#include <QString>

namespace kelvara {

// A table's or column's name as SQL takes it whatever it holds: in double quotes, each double
// quote in it doubled.
inline QString quotedIdentifier(QString name) {
    name.replace(u'"', QStringLiteral("\"\""));
    return u'"' + name + u'"';
}

}  // namespace kelvara
