#pragma once

#include <QString>

namespace kelvara::test {

// Reads the file through a connection of its own, as the packing line's software would: the
// rows the query gives, a line each, values split by '|', NULL as "<null>".
QString readBack(const QString& path, const QString& sql);
// Runs sql on the file through a connection of its own, as another program would.
void writeDirectly(const QString& path, const QString& sql);

}  // namespace kelvara::test
