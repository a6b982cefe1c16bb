#pragma once

#include "BenchSupport.h"

namespace kelvara {
class ErpConnection;
}

namespace kelvara::bench {

// What the work-order import asks of the ERP database, asked by a program made for it alone,
// on the one attachment the import has: the order query for dateText run and fetched, and the
// store lookup of every row in blocks as the import sends them. No packing database: the
// import's writing runs beside its fetching, so this is the least its run can take.
Elapsed orderErpFloor(ErpConnection& erp, const QString& dateText);

}  // namespace kelvara::bench
