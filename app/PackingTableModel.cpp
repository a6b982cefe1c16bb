/*
 * Presents a PackingDataSet as a flat table model whose row numbering can lag one step behind the
 * data set's. data() maps a view row to a data set row through the batched removed rows and
 * through the single insert or removal being announced (change_), so views reading during
 * begin/end calls get matching rows. Inside a post batch, appended rows and runs of removed rows
 * are only counted. They reach the views in one notice when the batch ends, before any other row
 * change, or when the current row is followed. Value changes gather into one first-to-last range,
 * sent on the next event-loop turn, and the header indicator and shared selection follow the
 * current row in a queued call as well.
 */
#include "app/PackingTableModel.h"

#include <QMetaObject>
#include <QScopedValueRollback>
#include <algorithm>
#include <utility>

#include "text/ValueText.h"

namespace kelvara {

PackingTableModel::PackingTableModel(PackingDataSet& dataSet, RegionalSettings regional,
                                     QObject* parent)
    : QAbstractTableModel(parent),
      dataSet_(dataSet),
      regional_(std::move(regional)),
      selection_(this) {
    connect(&dataSet_, &PackingDataSet::reset, this, &PackingTableModel::resetFromDataSet);
    // The data set tells of a row after the fact; until the views have heard of it, the model
    // still answers with the rows as they were.
    connect(&dataSet_, &PackingDataSet::rowInserted, this, [this](int row) {
        // Pending removed rows are announced first, so an insert is never numbered against rows
        // the views still show.
        removeRemovedRows();
        // Inside a post batch, an insert right after every counted row is only counted. For
        // example, with rows_ 10 and appendedRows_ 2, row 12 becomes the third appended row.
        if (row == rows_ + appendedRows_ && dataSet_.inPostBatch()) {
            ++appendedRows_;
            return;
        }
        insertAppendedRows();
        const QScopedValueRollback adjusting(adjusting_, true);
        // change_ is set only around beginInsertRows, when views still use the old numbering but
        // the data set already holds the new row. There, view row r at or after row reads data set
        // row r + 1.
        changeAt_ = row;
        change_ = Change::Inserted;
        beginInsertRows({}, row, row);
        change_ = Change::None;
        ++rows_;
        // Pending changed rows move down with the rows after the insert, so the queued dataChanged
        // still names the right rows.
        shiftChangedRows(row, 1);
        endInsertRows();
    });
    connect(&dataSet_, &PackingDataSet::rowRemoved, this, &PackingTableModel::noteRemovedRow);
    connect(&dataSet_, &PackingDataSet::rowChanged, this, &PackingTableModel::noteChangedRow);
    connect(&dataSet_, &PackingDataSet::postBatchEnded, this, &PackingTableModel::tellPendingRows);
    connect(&dataSet_, &PackingDataSet::currentChanged, this, &PackingTableModel::scheduleFollow);
    // A state change switches the indicator between browse, edit and insert marks, so the follow
    // repaints that header.
    connect(&dataSet_, &PackingDataSet::stateChanged, this, [this] {
        scheduleFollow();
        emit editingMayHaveChanged();
    });
    resetFromDataSet();
}

void PackingTableModel::resetFromDataSet() {
    // Every pending count is dropped here, because the reset tells the views of every row at once.
    const QScopedValueRollback adjusting(adjusting_, true);
    beginResetModel();
    appendedRows_ = 0;
    removedAt_ = -1;
    removedRows_ = 0;
    rows_ = dataSet_.recordCount();
    // A closed data set shows no columns, so data() and headerData() never ask it for a field.
    columns_ = dataSet_.active() ? dataSet_.fieldCount() : 0;
    changedFirst_ = changedLast_ = -1;  // the reset repaints every row
    indicatorRow_ = dataSet_.currentRow();
    endResetModel();
    scheduleFollow();
    emit editingMayHaveChanged();
}

int PackingTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int PackingTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columns_;
}

QString PackingTableModel::cellText(const QVariant& value) const {
    switch (value.typeId()) {
        case QMetaType::Double:
            return formatFloatGeneral(value.toDouble(), regional_);
        case QMetaType::QByteArray:
            return QStringLiteral("(BLOB)");
        default:
            return value.toString();
    }
}

QVariant PackingTableModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid) ||
        (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    int row = index.row();
    // Undoes the batched removal first. View rows removedAt_ to removedAt_ + removedRows_ - 1 are
    // already gone and read empty, and later rows sit removedRows_ lower. For example, with
    // removedAt_ 4 and removedRows_ 3, view row 8 reads data set row 5.
    if (removedRows_ > 0 && row >= removedAt_) {
        if (row < removedAt_ + removedRows_) return {};
        row -= removedRows_;
    }
    // Then the single change being announced: a removed row at changeAt_ reads empty and later
    // rows read one lower, while an insert makes rows at or after changeAt_ read one higher.
    if (change_ != Change::None && row >= changeAt_) {
        if (change_ == Change::Removed && row == changeAt_) return {};
        row += change_ == Change::Inserted ? 1 : -1;
    }
    return cellText(dataSet_.valueAt(row, index.column()));
}

QVariant PackingTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal) {
        return section >= 0 && section < columns_ ? dataSet_.field(section).name : QVariant();
    }
    // Only the indicator row gets vertical header text; every other row gets an empty string.
    if (section != indicatorRow_) return QString();
    switch (dataSet_.state()) {
        case DataSetState::Edit:
            return kEditIndicator.toString();
        case DataSetState::Insert:
            return kInsertIndicator.toString();
        default:
            return kBrowseIndicator.toString();
    }
}

Qt::ItemFlags PackingTableModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags result = QAbstractTableModel::flags(index);
    if (index.isValid() && dataSet_.canModify()) result |= Qt::ItemIsEditable;
    return result;
}

// A number kind whose text reads in the regional format is set as a number. Other text, and every
// other kind, goes to the data set as display text.
void PackingTableModel::setCellText(const QModelIndex& index, const QString& text) {
    editRow(index.row());
    const FieldKind kind = dataSet_.field(index.column()).kind;
    double number = 0;
    if ((kind == FieldKind::Float || kind == FieldKind::Currency || kind == FieldKind::Decimal) &&
        readRegionalFloat(text, regional_, &number)) {
        dataSet_.setValue(index.column(), number);
        return;
    }
    // Refused there with the text as typed.
    dataSet_.setDisplayText(index.column(), text);
}

int PackingTableModel::valueCharacters(int column) const {
    if (column < 0 || column >= columns_) return 0;
    const FieldDef& def = dataSet_.field(column);
    switch (def.kind) {
        case FieldKind::Integer:
            return 11;  // -2147483648
        case FieldKind::Float:
        case FieldKind::Currency:
        case FieldKind::Decimal:
            return 15;  // the digits formatFloatGeneral shows, sign and separator
        case FieldKind::Text:
            // A text column's limit is its declared size. Other kinds give 0, so no width is set.
            return def.size;
        default:
            return 0;
    }
}

int PackingTableModel::typedCharacters(int column) const {
    if (column < 0 || column >= columns_) return 0;
    return dataSet_.field(column).size;
}

void PackingTableModel::editRow(int row) {
    moveTo(row);
    // Automatic edit, as the grids' data source does it.
    if (dataSet_.state() == DataSetState::Browse) dataSet_.edit();
}

// Replaces any earlier registration. The holder is kept in a QPointer, so destroying it counts as
// withdrawing.
void PackingTableModel::setTypedCell(const QObject* holder, std::function<void()> commit) {
    typedCellHolder_ = holder;
    commitTypedCell_ = std::move(commit);
}

// Only the registered holder can withdraw, so a view that lost the cell leaves the newer
// registration in place.
void PackingTableModel::withdrawTypedCell(const QObject* holder) {
    if (typedCellHolder_ != holder) return;
    typedCellHolder_ = nullptr;
    commitTypedCell_ = nullptr;
}

void PackingTableModel::commitTypedCell() {
    // A holder that went away took its text with it.
    if (typedCellHolder_ && commitTypedCell_) commitTypedCell_();
}

bool PackingTableModel::editing() const {
    return dataSet_.state() == DataSetState::Edit || dataSet_.state() == DataSetState::Insert;
}

// Moving to the row already current does nothing, so it posts no pending edit.
void PackingTableModel::moveTo(int row) {
    if (row == dataSet_.currentRow()) return;
    dataSet_.moveTo(row);
}

void PackingTableModel::dropUnchangedNewRow() {
    // Only an untouched new row is cancelled; a modified insert and every other state are left
    // alone.
    if (dataSet_.state() == DataSetState::Insert && !dataSet_.modified()) dataSet_.cancel();
}

void PackingTableModel::noteChangedRow(int row) {
    // The first change in a turn queues emitChangedRows, and later changes only widen the range.
    // For example, rows 5, 2 and 9 make one notice for rows 2 to 9.
    removeRemovedRows();  // row counts without them
    if (row < 0 || row >= rows_) return;
    if (changedFirst_ < 0) {
        changedFirst_ = changedLast_ = row;
        QMetaObject::invokeMethod(this, &PackingTableModel::emitChangedRows, Qt::QueuedConnection);
        return;
    }
    changedFirst_ = std::min(changedFirst_, row);
    changedLast_ = std::max(changedLast_, row);
}

// Keeps the changed rows on their rows when rows before them or among them come (by > 0) or go
// (by < 0: the rows row to row - by - 1).
void PackingTableModel::shiftChangedRows(int row, int by) {
    // Changed rows wholly before row are untouched. An insert before the first changed row moves
    // the whole range, and one at or inside it widens the range at its end. For a removal, rows 3
    // to 4 going (row 3, by -2, end 5) turn a range 2..6 into 2..4, while a range 3..4 inside the
    // gap ends with last below first and is cleared.
    if (changedFirst_ < 0 || row > changedLast_) return;
    if (by > 0) {
        if (row < changedFirst_) changedFirst_ += by;
        changedLast_ += by;
        return;
    }
    const int end = row - by;  // past the last row gone
    const auto shifted = [&](int changed, int inGap) {
        return changed < row ? changed : changed >= end ? changed + by : inGap;
    };
    changedFirst_ = shifted(changedFirst_, row);
    changedLast_ = shifted(changedLast_, row - 1);
    if (changedLast_ < changedFirst_) changedFirst_ = changedLast_ = -1;
}

void PackingTableModel::emitChangedRows() {
    // The range is cleared before emitting, and last is clipped to rows_ - 1 because rows may have
    // gone since it was noted. With no columns or no rows, nothing is emitted.
    const int first = std::exchange(changedFirst_, -1);
    const int last = std::min(std::exchange(changedLast_, -1), rows_ - 1);
    if (first >= 0 && first <= last && columns_ > 0) {
        emit dataChanged(index(first, 0), index(last, columns_ - 1));
    }
}

// The data set's row is one of its rows now, after those it removed before in this batch.
void PackingTableModel::noteRemovedRow(int row) {
    // A row at or past rows_ while appended rows are pending is one of those, so it is only
    // uncounted.
    if (row >= rows_ && appendedRows_ > 0) {
        --appendedRows_;  // one the views never heard of
        return;
    }
    insertAppendedRows();
    if (dataSet_.inPostBatch()) {
        // A clear deletes the current row again and again: next to the rows gone before.
        if (removedRows_ == 0) removedAt_ = row;
        // The data set's row removedAt_ is view row removedAt_ + removedRows_, so removing it
        // grows the run at its end, and removing row removedAt_ - 1 grows it at its front. For
        // example, removedAt_ 5 with 2 rows, then a removal at 4, gives removedAt_ 4 with 3 rows.
        // Any other row announces the run so far and starts a new one.
        if (row == removedAt_ || row == removedAt_ - 1) {
            removedAt_ = std::min(removedAt_, row);
            ++removedRows_;
            return;
        }
        removeRemovedRows();
        removedAt_ = row;
        removedRows_ = 1;
        return;
    }
    removeRemovedRows();
    const QScopedValueRollback adjusting(adjusting_, true);
    changeAt_ = row;
    change_ = Change::Removed;
    beginRemoveRows({}, row, row);
    change_ = Change::None;
    --rows_;
    shiftChangedRows(row, -1);
    endRemoveRows();
}

// removedRows_ stays set while beginRemoveRows runs, so data() keeps the old numbering until the
// count is lowered.
void PackingTableModel::removeRemovedRows() {
    if (removedRows_ == 0) return;
    const QScopedValueRollback adjusting(adjusting_, true);
    beginRemoveRows({}, removedAt_, removedAt_ + removedRows_ - 1);
    rows_ -= removedRows_;
    shiftChangedRows(removedAt_, -removedRows_);
    removedRows_ = 0;
    removedAt_ = -1;
    endRemoveRows();
}

// Appended rows follow every row the views know, so no earlier row moves and the changed range
// needs no shift.
void PackingTableModel::insertAppendedRows() {
    if (appendedRows_ == 0) return;
    const QScopedValueRollback adjusting(adjusting_, true);
    beginInsertRows({}, rows_, rows_ + appendedRows_ - 1);
    rows_ += std::exchange(appendedRows_, 0);
    endInsertRows();
}

void PackingTableModel::tellPendingRows() {
    removeRemovedRows();
    insertAppendedRows();
}

// One queued follow per event-loop turn, however many currentChanged and stateChanged signals
// arrive before it runs.
void PackingTableModel::scheduleFollow() {
    if (followScheduled_) return;
    followScheduled_ = true;
    QMetaObject::invokeMethod(this, &PackingTableModel::followCurrentRow, Qt::QueuedConnection);
}

// Pending rows are announced first so that row numbers match rows_. The old and new indicator
// headers are repainted, then the shared current index goes to the row or is cleared when there is
// no row or column.
void PackingTableModel::followCurrentRow() {
    followScheduled_ = false;
    tellPendingRows();
    const int row = dataSet_.currentRow();
    const int previous = std::exchange(indicatorRow_, row);
    if (previous >= 0 && previous < rows_ && previous != row)
        emit headerDataChanged(Qt::Vertical, previous, previous);
    if (row >= 0 && row < rows_) emit headerDataChanged(Qt::Vertical, row, row);

    if (row < 0 || row >= rows_ || columns_ == 0) {
        selection_.clearCurrentIndex();
    } else {
        const QModelIndex current = selection_.currentIndex();
        const int column = current.isValid() ? current.column() : 0;
        // An index already on the row is left alone, so the grid keeps its column and its
        // selection.
        if (current.row() != row || !current.isValid())
            selection_.setCurrentIndex(index(row, column), QItemSelectionModel::ClearAndSelect);
    }
    emit currentRowFollowed();
}

}  // namespace kelvara
