#include <sqlite3.h>

#include <algorithm>

#include "db/packing/PackingConnection.h"
#include "db/packing/PackingDataSet.h"
#include "db/packing/StoredRowCheck.h"
#include "db/packing/WriteRefused.h"
#include "db/packing/WriteStatements.h"
#include "util/Error.h"

// What posts and deletes store in the table, each after the optimistic check of its row.
namespace kelvara {

template <typename Write>
void PackingDataSet::writeCurrentRow(const Write& write) {
    transactions_.beginLockedWrite();
    try {
        requireCurrentRowAsHeld();
        write();
        ownChanges_ = sqlite3_total_changes64(connection_.handle());
        transactions_.afterWrite();
    } catch (...) {
        // A batch's transaction keeps what was posted before; the batch ends it.
        transactions_.writeFailed();
        if (!transactions_.inBatch()) transactions_.rollback();
        throw;
    }
}

void PackingDataSet::requireCurrentRowAsHeld() {
    if (identity_ == RowIdentity::ByRowid && state_ == DataSetState::Browse) return;  // a delete
    // The cheap case first: when no other connection, and nothing else on this one, has written
    // since the rows were read, and nothing posted was rolled back, every held row is stored as
    // held. Asked once a transaction: the transaction holds the write lock, so no other
    // connection commits while it is open.
    if (sqlite3_total_changes64(connection_.handle()) == ownChanges_ &&
        transactions_.rollbackCount() == rollbacksAtRead_) {
        const quint64 transaction = transactions_.transactionNumber();
        if (transaction == unchangedInTransaction_) return;
        if (connection_.dataVersion() == rowsDataVersion_) {
            unchangedInTransaction_ = transaction;
            return;
        }
    }
    if (!rowCheck_->storedAsHeld(rowids_[current_], rows_[current_])) {
        if (identity_ == RowIdentity::ByKey && state_ == DataSetState::Edit) {
            takeStoredRowOfKey();
            return;
        }
        throw WriteRefused(WriteRefused::Reason::RowNotAsHeld, rowNotLocatedMessage());
    }
}

void PackingDataSet::storeUpdate() {
    if (!modified_) {
        transactions_.afterWrite();
        return;
    }
    writeCurrentRow([this] { statements_->update(rowids_[current_], buffer_); });
    const QByteArrayView after = buffer_.packed(packScratch_);
    // An import over its own rows mostly stores what the row already holds.
    if (after != QByteArrayView(rows_[current_])) {
        indexes_.rowChanged(current_, rows_[current_], after);
        if (transactions_.isOpen()) {
            // The row before stays where it is, for a rollback to take back.
            uncommitted_.updated(current_, rows_[current_]);
            arena_.discard(rows_[current_]);
            rows_[current_] = arena_.keep(after);
        } else {
            arena_.replace(rows_[current_], after);
        }
    }
}

void PackingDataSet::storeInsert() {
    const qint64 rowid = statements_->insert(buffer_);
    ownChanges_ = sqlite3_total_changes64(connection_.handle());
    rowids_[current_] = rowid;
    // Columns left unset get what the database gives them.
    HeldRow row;
    if (buffer_.everyColumnSet() || !statements_->read(rowid, arena_, row)) {
        row = buffer_.packedInto(arena_);
    }
    rows_[current_] = std::move(row);
    if (current_ == recordCount() - 1) {
        indexes_.rowChanged(current_, HeldRow(), rows_[current_]);
    } else {
        indexes_.clear();
    }
    transactions_.afterWrite();  // a failed commit leaves the row a new one, not posted
    if (transactions_.isOpen()) uncommitted_.inserted(current_);
}

void PackingDataSet::deleteRow() {
    requireModifiable();
    if (state_ == DataSetState::Insert) {
        cancel();
        return;
    }
    if (state_ == DataSetState::Edit) {
        cancel();
    }
    if (current_ < 0) {
        throw Error(componentName_,
                    QStringLiteral("Cannot perform this operation on an empty dataset"));
    }
    bool removed = false;
    writeCurrentRow([this, &removed] {
        removed = statements_->remove(rowids_[current_]);
        if (!removed && identity_ != RowIdentity::ByRowid) {
            throw WriteRefused(WriteRefused::Reason::RowNotAsHeld, rowNotLocatedMessage());
        }
    });
    const int position = current_;
    // A row another program deleted already is no change of this transaction: a rollback must
    // not bring it back.
    if (removed && transactions_.isOpen()) {
        uncommitted_.deleted(position, rowids_[position], rows_[position]);
    }
    arena_.discard(rows_[position]);
    rows_.removeAt(position);
    rowids_.removeAt(position);
    if (uncommitted_.isEmpty()) arena_.compactIfWasteful(rows_);
    indexes_.clear();
    current_ = std::min(position, recordCount() - 1);
    bof_ = current_ <= 0;
    eof_ = current_ == recordCount() - 1;
    if (!controlsDisabled()) {
        emit rowRemoved(position);
        emit currentChanged(current_);
    }
}

}  // namespace kelvara
