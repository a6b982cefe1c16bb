#include "import/ImportCommand.h"

#include <array>

#include "db/packing/ImportLock.h"
#include "db/packing/PackingConnection.h"
#include "db/packing/PackingDataSet.h"
#include "db/packing/WriteRefused.h"

namespace kelvara {

namespace {

using Import = int (*)(ImportSources&);

struct TabImport {
    QStringView table;  // the packing table the import writes
    Import run;
};

constexpr std::array<TabImport, 3> kTabImports = {{
    {u"ITEM", importItems},
    {u"shop", importStores},
    {u"order", importOrders},
}};

}  // namespace

int runImport(int tabIndex, ImportSources& sources) {
    if (tabIndex < 0 || tabIndex >= static_cast<int>(kTabImports.size())) return 0;
    const TabImport& branch = kTabImports[static_cast<size_t>(tabIndex)];
    PackingDataSet& table = sources.table;
    // A closed table fails in the import itself, as it always did, and touches no file.
    if (!table.active()) return branch.run(sources);
    // Refused before the ERP is asked, rather than at the first row written.
    table.connection().requireWritable();

    const ImportLock lock(table.connection(), branch.table.toString());
    // The rows held may be older than another import's, committed before this one got the lock;
    // locating and appending against them would store those keys twice.
    if (table.rowsDataVersion() != table.connection().dataVersion()) table.refresh();
    try {
        return branch.run(sources);
    } catch (const WriteRefused& refused) {
        // Refused because of another program: what was stored before stays.
        throw stepStopped(refused, table.storedByLastBatch(), u"written");
    }
}

}  // namespace kelvara
