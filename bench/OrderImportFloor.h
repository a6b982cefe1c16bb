#pragma once

#include "BenchSupport.h"

namespace kelvara {
class ErpConnection;
}

namespace kelvara::bench {

// The order query for dateText alone, run and fetched on the one attachment the import has, by
// a program made for it: without the store numbers the import's rows carry and without a
// packing database. The import's writing runs beside its fetching, so this is the least its run
// could take.
Elapsed orderErpFloor(ErpConnection& erp, const QString& dateText);

}  // namespace kelvara::bench
