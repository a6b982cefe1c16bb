#pragma once

#include <QString>

#include "BenchSupport.h"

namespace kelvara {
class ErpConnection;
}

namespace kelvara::bench {

// The floor the item import is held against: the same work done by a program made for it
// alone. One thread runs the item query through the client API and makes each row's three
// values (item code, POS code, widened first name line in UTF-8); a second thread writes them
// into ITEM of packingFile with one prepared statement, the other 93 columns bound once, in one
// transaction (WAL, synchronous=FULL). A product whose code ITEM already holds updates that row
// (the first), as the import does; the others are inserted: the writing thread reads the codes
// and rowids ITEM holds inside the clock, as the import reads its held rows, while the first
// fetches. The constant columns are taken from the first row of ITEM in templateFile, which the
// import wrote.
struct FloorRun {
    Elapsed time;
    int rows = 0;  // written, inserted or updated
};
FloorRun itemImportFloor(ErpConnection& erp, const QString& packingFile,
                         const QString& templateFile);

}  // namespace kelvara::bench
