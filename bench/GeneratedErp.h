#pragma once

#include <QString>

namespace kelvara::bench {

// A program folder holding the ERP connection files, the ERP database of n products, n/50
// customers and n order lines of one date (2024-05-01, project C02) as erp.fdb, and an empty
// packing file pack.db for the headless imports; returns the ERP database's path.
QString buildErpFolder(const QString& path, int n);

}  // namespace kelvara::bench
