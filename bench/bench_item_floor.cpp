// The item import's floor (ItemImportFloor.h) as a process of its own, for bench_item_step to
// time as it times `kelvara import items`: it reads the ERP connection files and the data link
// file of the program folder, as the batch step does, and fills that folder's ITEM.
//
//   bench_item_floor FOLDER TEMPLATE
//   TEMPLATE is a packing file whose first ITEM row gives the constant columns.

#include <QCoreApplication>
#include <cstdio>

#include "ItemImportFloor.h"
#include "batch/Tabs.h"
#include "db/erp/ErpConnection.h"
#include "db/packing/PackingConnection.h"
#include "util/Error.h"

using namespace kelvara;

int main(int argc, char** argv) {
    const QCoreApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_item_floor FOLDER TEMPLATE\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    try {
        PackingConnection packing;
        packing.setConnectionString(packingConnectionString(folder));
        packing.open();
        const QString packingFile = packing.databasePath();
        packing.close();
        ErpConnection erp(folder);
        bench::itemImportFloor(erp, packingFile, QString::fromLocal8Bit(argv[2]));
        return 0;
    } catch (const Error& error) {
        std::fprintf(stderr, "bench_item_floor: %s\n", error.what());
    }
    return 1;
}
