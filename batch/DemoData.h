#pragma once

#include <QString>

namespace kelvara {

// Lays out the default data in the program folder, never over a file already there: the data
// link file, the packing database with a few rows, the ERP connection and driver files, an
// embedded ERP database and the folder txt/.
void layOutDemoData(const QString& programFolder);

}  // namespace kelvara
