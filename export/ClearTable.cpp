#include "export/ClearTable.h"

#include "db/packing/PackingConnection.h"
#include "db/packing/PackingDataSet.h"
#include "db/packing/WriteRefused.h"
#include "util/StopSignals.h"

namespace kelvara {

namespace {

constexpr QStringView kKeyFields[] = {u"YOBIDASHI_CODE", u"TENPO_CODE"};

// The current row as a refusal names it: by its key, or by its position for order.
QString currentRowName(int tabIndex, const PackingDataSet& table) {
    const int key = tabIndex < 2 ? table.fieldIndex(kKeyFields[tabIndex]) : -1;
    if (key >= 0) {
        return table.field(key).name + u' ' + table.value(key).toString();
    }
    return QStringLiteral("row %1 of %2").arg(table.currentRow() + 1).arg(table.recordCount());
}

// Another program may have written the table since it was read: its rows are read anew until
// no commit came between the read and the write lock. Those reads leave the other program free to
// write; one that commits without pause gets a few of them, then a last read under the lock.
void holdWhatIsStored(PackingDataSet& table) {
    constexpr int kReadsWithoutLock = 4;
    for (int reads = 0; !table.lockWithRowsAsRead(); ++reads) {
        throwIfStopped();
        if (reads == kReadsWithoutLock) {
            table.readRowsUnderLock();
            return;
        }
        table.refresh();
    }
}

class RowIdentityFor {
public:
    RowIdentityFor(PackingDataSet& table, PackingDataSet::RowIdentity identity) : table_(table) {
        table_.setRowIdentity(identity);
    }
    ~RowIdentityFor() { table_.setRowIdentity(PackingDataSet::RowIdentity::AsHeld); }
    RowIdentityFor(const RowIdentityFor&) = delete;
    RowIdentityFor& operator=(const RowIdentityFor&) = delete;

private:
    PackingDataSet& table_;
};

int deleteEveryRow(int tabIndex, PackingDataSet& table, ClearRows rows) {
    // Each row is its own delete; the batch only groups them into fewer commits, and commits
    // those done before an error.
    const PackingDataSet::PostBatch batch(table);
    const bool asStored = rows == ClearRows::AsStored && table.active();
    if (asStored) holdWhatIsStored(table);
    const RowIdentityFor identity(table, asStored ? PackingDataSet::RowIdentity::ByRowid
                                                  : PackingDataSet::RowIdentity::AsHeld);
    int deleted = 0;
    while (!table.isEmpty()) {
        throwIfStopped();
        const bool unsavedNewRow = table.state() == DataSetState::Insert;
        try {
            table.deleteRow();
        } catch (const WriteRefused& refused) {
            if (refused.reason() != WriteRefused::Reason::RowNotAsHeld) throw;
            throw refusedFor(refused, currentRowName(tabIndex, table));
        }
        if (!unsavedNewRow) ++deleted;
    }
    return deleted;
}

}  // namespace

int clearCurrentTable(int tabIndex, PackingDataSet& table, const std::function<bool()>& confirm,
                      ClearRows rows) {
    // Nothing to ask about where nothing can be deleted.
    if (table.active()) table.connection().requireWritable();
    if (!confirm()) return 0;
    // The three tabs alike; no active tab deletes nothing.
    if (tabIndex < 0 || tabIndex > 2) return 0;
    try {
        return deleteEveryRow(tabIndex, table, rows);
    } catch (const WriteRefused& refused) {
        // Once the batch has ended: the deletes it committed are known.
        throw stepStopped(refused, table.storedByLastBatch(), u"deleted");
    }
}

}  // namespace kelvara
