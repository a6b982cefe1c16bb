#pragma once

#include <QString>

namespace kelvara {

// Lays out the default data beside the program, never over a file already there: the data link
// file, the packing database with a few rows, the ERP connection and driver files and an embedded
// ERP database.
void layOutDemoData(const QString& programFolder);

}  // namespace kelvara
