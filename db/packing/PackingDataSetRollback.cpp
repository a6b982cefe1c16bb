// The data set's held rows when the table's rows change under it: a transaction of its own that
// is rolled back, and rows that another program wrote since they were read.
#include <sqlite3.h>

#include <QSignalBlocker>
#include <algorithm>

#include "db/packing/PackingConnection.h"
#include "db/packing/PackingDataSet.h"
#include "db/packing/StoredRowCheck.h"
#include "db/packing/WriteRefused.h"
#include "db/packing/WriteStatements.h"
#include "util/Error.h"

namespace kelvara {

void PackingDataSet::takeBackUncommitted() {
    if (!active()) return;  // no rows held
    // A new row not posted is none of the rows the changes name. Its held row may be what its
    // post stored before the commit failed, which goes with the transaction; the buffer keeps
    // the values for the next post.
    const bool newRow = state_ == DataSetState::Insert;
    int newRowAt = newRow ? current_ : -1;
    if (newRow) {
        arena_.discard(rows_[current_]);
        rows_.removeAt(current_);
        rowids_.removeAt(current_);
    }
    int current = newRow ? -1 : current_;
    uncommitted_.takeBack(rows_, rowids_, arena_, current, newRowAt);
    indexes_.clear();
    if (newRow) {
        current_ = std::min(newRowAt, recordCount());
        rows_.insert(current_, HeldRow());
        rowids_.insert(current_, 0);
    } else if (current >= 0) {
        current_ = current;
        if (state_ == DataSetState::Edit) buffer_.rebase(rows_[current_]);
    } else {
        // The row shown was one of those the database does not store.
        if (state_ == DataSetState::Edit) {
            state_ = DataSetState::Browse;
            buffer_.end();
            modified_ = false;
        }
        // None may be current, as after a clear whose deletes came back: one of the rows is.
        current_ = rows_.isEmpty() ? -1 : std::clamp(current_, 0, recordCount() - 1);
    }
    bof_ = current_ <= 0;
    eof_ = rows_.isEmpty();
    // The held rows are what the table stores again, as they were before the transaction.
    rollbacksAtRead_ = transactions_.rollbackCount();
    ownChanges_ = sqlite3_total_changes64(connection_.handle());
    notifyReset();
}

void PackingDataSet::setRowIdentity(RowIdentity identity, int keyField) {
    identity_ = identity;
    identityKey_ = identity == RowIdentity::ByKey ? keyField : -1;
}

bool PackingDataSet::lockWithRowsAsRead() {
    requireModifiable();
    transactions_.beginLockedWrite();
    return sqlite3_total_changes64(connection_.handle()) == ownChanges_ &&
           transactions_.rollbackCount() == rollbacksAtRead_ &&
           connection_.dataVersion() == rowsDataVersion_;
}

void PackingDataSet::readRowsUnderLock() {
    requireModifiable();
    // Rows of this transaction's own writes would be read as stored and lost to a rollback.
    if (!transactions_.isOpen() || !uncommitted_.isEmpty() || editing()) {
        throw Error(componentName_,
                    QStringLiteral("Rows can be read under the write lock only before a write"));
    }
    {
        const QSignalBlocker blocker(this);
        discardRows();
        open();
    }
    notifyReset();
}

void PackingDataSet::takeStoredRowOfKey() {
    const FieldDef& key = field(identityKey_);
    // As locate compares: a column of text or bytes holds a key as its decimal text.
    const bool textual =
        key.kind == FieldKind::Text || key.kind == FieldKind::Memo || key.kind == FieldKind::Bytes;
    const auto keyOf = [&](QByteArrayView row) {
        return textual ? heldTextIndexKey(row, identityKey_) : heldIndexKey(row, identityKey_);
    };
    const HeldRow held = rows_[current_];
    const std::optional<qint64> heldKey = keyOf(held);
    HeldRow stored;
    if (!heldKey || !statements_->read(rowids_[current_], arena_, stored) ||
        keyOf(stored) != heldKey) {
        throw WriteRefused(
            WriteRefused::Reason::RowNotAsHeld,
            rowNotLocatedMessage() +
                QStringLiteral(
                    " (%1 %2: another program deleted the row or put another in its place)")
                    .arg(key.name)
                    .arg(heldKey ? QString::number(*heldKey) : QString()));
    }
    // The row keeps what the other program wrote into the columns the post does not set.
    arena_.discard(held);
    rows_[current_] = stored;
    indexes_.rowChanged(current_, held, stored);
    buffer_.rebase(stored);
}

}  // namespace kelvara
