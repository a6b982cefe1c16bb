/*
 * Moves the cursor over the held rows and reads values at it. Every move first calls
 * checkBrowseMode, so a pending edit is posted, or an unchanged one abandoned, before current_
 * changes. setCurrent emits currentChanged only when the row differs and controls are enabled.
 * first and last always set one end flag, and the other only for an empty set. Reads go through
 * heldValueAt, which serves the edit buffer for the current row while editing and the packed held
 * row otherwise.
 */
#include "db/packing/PackingDataSet.h"

// The data set's cursor: moving through the rows, locating one, and reading values.
namespace kelvara {

int PackingDataSet::recordCount() const { return static_cast<int>(rows_.size()); }

void PackingDataSet::setCurrent(int row) {
    if (row != current_) {
        current_ = row;
        if (!controlsDisabled()) {
            emit currentChanged(row);
        }
    }
}

void PackingDataSet::first() {
    requireActive();
    checkBrowseMode();
    setCurrent(rows_.isEmpty() ? -1 : 0);
    bof_ = true;
    eof_ = rows_.isEmpty();
}

void PackingDataSet::last() {
    requireActive();
    checkBrowseMode();
    setCurrent(recordCount() - 1);
    eof_ = true;
    bof_ = rows_.isEmpty();
}

void PackingDataSet::next() {
    requireActive();
    checkBrowseMode();
    // At the last row, or with no rows (current_ -1 against a count of 0), the cursor stays put
    // and only eof is set; bof keeps its value.
    if (current_ + 1 >= recordCount()) {
        eof_ = true;
        return;
    }
    setCurrent(current_ + 1);
    bof_ = eof_ = false;
}

void PackingDataSet::prior() {
    requireActive();
    checkBrowseMode();
    if (current_ <= 0) {
        bof_ = true;
        return;
    }
    setCurrent(current_ - 1);
    bof_ = eof_ = false;
}

void PackingDataSet::moveTo(int row) {
    requireActive();
    // Abandoning an unchanged new row above the target moves the target up by one.
    if (state_ == DataSetState::Insert && !modified_ && current_ < row) {
        --row;
    }
    checkBrowseMode();
    // The bounds check comes after checkBrowseMode, because abandoning or posting a row can change
    // recordCount; a target out of range leaves the cursor where checkBrowseMode left it.
    if (row < 0 || row >= recordCount()) {
        return;
    }
    setCurrent(row);
    bof_ = eof_ = false;
}

bool PackingDataSet::locate(QStringView fieldName, qint64 value) {
    requireActive();
    return locate(fieldByName(fieldName), value);
}

bool PackingDataSet::locate(int fieldIndex, qint64 value) {
    requireActive();
    checkBrowseMode();
    const FieldDef& def = field(fieldIndex);
    const int column = static_cast<int>(&def - fields_.data());
    // A column of text or bytes holds a key as its decimal text, whatever wrote it.
    const bool textual =
        def.kind == FieldKind::Text || def.kind == FieldKind::Memo || def.kind == FieldKind::Bytes;
    const int row =
        indexes_.find(column, value, rows_,
                      textual ? LocateIndex::Compare::AsText : LocateIndex::Compare::AsNumber);
    // When nothing matches, the cursor and bof/eof stay as they were, although the pending edit
    // has already been settled.
    if (row < 0) {
        return false;
    }
    setCurrent(row);
    bof_ = eof_ = false;
    return true;
}

// -- values

HeldValue PackingDataSet::heldValue(int fieldIndex) const {
    requireActive();
    if (current_ < 0) {
        return {};
    }
    return heldValueAt(current_, fieldIndex);
}

HeldValue PackingDataSet::heldValueAt(int row, int fieldIndex) const {
    const int column = static_cast<int>(&field(fieldIndex) - fields_.data());
    // While editing, the current row is read from the buffer; for a new row that is the only place
    // its values live, since its held row is empty.
    if (row == current_ && (state_ == DataSetState::Edit || state_ == DataSetState::Insert)) {
        return buffer_.value(column);
    }
    if (row < 0 || row >= recordCount()) {
        return {};
    }
    return heldCell(rows_[row], column);
}

}  // namespace kelvara
