/*
 * Moves the data set between the browse, edit and insert states. An edit copies the current held
 * row into the buffer. A new row puts an empty HeldRow and a rowid of 0 into rows_ and rowids_ as
 * a placeholder, so grid positions match before anything is stored. post stores the row through
 * storeUpdate or storeInsert and returns to browse. cancel drops the buffer and, for a new row,
 * the placeholder as well. checkBrowseMode runs before every move and every new row, so a new edit
 * never starts over a pending one.
 */
#include <algorithm>
#include <utility>

#include "db/packing/PackingDataSet.h"

// The data set's states: beginning an edit or a new row, posting it and cancelling it.
namespace kelvara {

void PackingDataSet::checkBrowseMode() {
    if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) {
        if (modified_) {
            post();
        } else {
            cancel();
        }
    }
}

void PackingDataSet::beginEdit(DataSetState state, HeldRow base) {
    buffer_.begin(fieldCount(), std::move(base));
    // With constant columns kept, a row counts as modified from the start, so checkBrowseMode
    // posts it rather than abandoning it.
    modified_ = buffer_.constants().any();  // set already
    typedFields_.clear();
    state_ = state;
    if (!controlsDisabled()) {
        emit stateChanged(state_);
    }
}

void PackingDataSet::edit() {
    requireModifiable();
    if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) {
        return;
    }
    // An empty set has no current row to edit (current_ is -1), so edit begins an appended row
    // instead.
    if (rows_.isEmpty()) {
        append();
        return;
    }
    beginEdit(DataSetState::Edit, rows_[current_]);
}

void PackingDataSet::append() {
    requireModifiable();
    checkBrowseMode();
    beginNewRow(recordCount());
}

void PackingDataSet::insert() {
    requireModifiable();
    checkBrowseMode();
    beginNewRow(current_ < 0 ? 0 : current_);
}

void PackingDataSet::beginNewRow(int position) {
    // The new row's values live in the buffer until it is posted; observers hear of the row only
    // once the buffer is there to be read.
    rows_.insert(position, HeldRow());
    rowids_.insert(position, 0);
    // Appending at the end keeps every existing row's position, so the locate index stays valid.
    // For example, with 5 rows, appending at 5 gives a count of 6 and 5 == 6-1; any other position
    // shifts the rows after it.
    if (position != recordCount() - 1) {
        indexes_.clear();  // rows after it moved
    }
    current_ = position;
    bof_ = eof_ = false;
    buffer_.begin(fieldCount(), HeldRow());
    modified_ = buffer_.constants().any();  // set already
    typedFields_.clear();
    state_ = DataSetState::Insert;
    if (!controlsDisabled()) {
        emit rowInserted(position);
        emit currentChanged(position);
        emit stateChanged(state_);
    }
}

void PackingDataSet::post() {
    requireActive();
    // Only texts typed through setDisplayText are size-checked, before anything is stored, so a
    // refused text throws with the state and buffer unchanged.
    if (editing()) {
        checkTypedSizes();
    }
    if (state_ == DataSetState::Edit) {
        storeUpdate();
    } else if (state_ == DataSetState::Insert) {
        storeInsert();
    } else {
        return;
    }
    state_ = DataSetState::Browse;
    modified_ = false;
    buffer_.end();
    // The arena is compacted only when no uncommitted changes are held for a rollback to take
    // back.
    if (uncommitted_.isEmpty()) arena_.compactIfWasteful(rows_);
    if (!controlsDisabled()) {
        emit rowChanged(current_);
        emit stateChanged(state_);
    }
}

void PackingDataSet::cancel() {
    if (state_ == DataSetState::Insert) {
        const int position = current_;
        rows_.removeAt(position);
        rowids_.removeAt(position);
        if (position != recordCount()) {
            indexes_.clear();
        }
        state_ = DataSetState::Browse;
        buffer_.end();
        modified_ = false;
        // For example, with 3 rows and a new one at 3, removing it leaves a count of 3, so current
        // becomes min(3, 2) = 2. Cancelling the only row leaves -1.
        current_ = std::min(position, recordCount() - 1);
        eof_ = rows_.isEmpty();
        if (!controlsDisabled()) {
            emit rowRemoved(position);
            emit currentChanged(current_);
            emit stateChanged(state_);
        }
    } else if (state_ == DataSetState::Edit) {
        // An edit only changed the buffer, so ending it shows the held values again; rowChanged
        // makes the grids repaint them.
        state_ = DataSetState::Browse;
        buffer_.end();
        modified_ = false;
        if (!controlsDisabled()) {
            emit rowChanged(current_);
            emit stateChanged(state_);
        }
    }
}

}  // namespace kelvara
