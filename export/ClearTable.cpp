#include "export/ClearTable.h"

#include "db/packing/PackingConnection.h"
#include "db/packing/PackingDataSet.h"
#include "util/StopSignals.h"

namespace kelvara {

int clearCurrentTable(int tabIndex, PackingDataSet& table, const std::function<bool()>& confirm) {
    // Nothing to ask about where nothing can be deleted.
    if (table.active()) table.connection().requireWritable();
    if (!confirm()) return 0;
    // The three tabs alike; no active tab deletes nothing.
    if (tabIndex < 0 || tabIndex > 2) return 0;
    // Each row is its own delete; the batch only groups them into fewer commits, and commits
    // those done before an error.
    const PackingDataSet::PostBatch batch(table);
    int deleted = 0;
    while (!table.isEmpty()) {
        throwIfStopped();
        const bool unsavedNewRow = table.state() == DataSetState::Insert;
        table.deleteRow();
        if (!unsavedNewRow) ++deleted;
    }
    return deleted;
}

}  // namespace kelvara
