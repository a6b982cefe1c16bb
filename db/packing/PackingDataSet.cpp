/*
 * Holds one query's rows, fetched whole over a PackingConnection, with a case-folded field lookup
 * and, when the query names a table, the statements that write it and the check of stored rows.
 * open reads everything into a fresh arena before taking it on, close commits pending changes and
 * discards all state, and refresh does both under blocked signals and then tries to land on the
 * same row again by rowid. The transaction helper calls back at each transaction end: a commit
 * forgets the uncommitted changes, a rollback runs takeBackUncommitted.
 */
#include "db/packing/PackingDataSet.h"

#include <sqlite3.h>

#include <QSignalBlocker>
#include <utility>

#include "db/packing/PackingConnection.h"
#include "db/packing/QueryRows.h"
#include "db/packing/StoredRowCheck.h"
#include "db/packing/WriteStatements.h"
#include "util/Error.h"

// Opening, closing and refreshing the data set, and its columns.
namespace kelvara {

PackingDataSet::PackingDataSet(PackingConnection& connection, QString componentName)
    : connection_(connection), componentName_(std::move(componentName)), transactions_(connection) {
    transactions_.onEnd(
        [this](bool committed) { committed ? uncommitted_.forget() : takeBackUncommitted(); });
}

PackingDataSet::~PackingDataSet() = default;

// -- opening

void PackingDataSet::close() {
    if (!active()) {
        return;
    }
    // Commits, then discards, then notifies, so listeners see an empty set.
    commitPending();
    discardRows();
    notifyReset();
}

void PackingDataSet::discardRows() {
    statements_.reset();
    rowCheck_.reset();
    fields_.clear();
    fieldByFoldedName_.clear();
    rows_.clear();
    rowids_.clear();
    buffer_ = EditBuffer();
    arena_.clear();  // after every row over it
    indexes_.clear();
    tableName_.clear();
    modified_ = false;
    current_ = -1;
    bof_ = eof_ = true;
    state_ = DataSetState::Inactive;
}

void PackingDataSet::open() {
    if (active()) {
        return;
    }
    connection_.open();
    // Before reading: a commit between the two shows as a change, never the other way round.
    rowsDataVersion_ = connection_.dataVersion();
    // Kept with the rollback count so that later checks can compare against what stood when the
    // rows were read.
    ownChanges_ = sqlite3_total_changes64(connection_.handle());
    rollbacksAtRead_ = transactions_.rollbackCount();
    RowArena arena;  // taken on only once every row is read
    QueryRows read = readQueryRows(connection_, commandText_, arena);
    fields_ = std::move(read.fields);
    // Walking backwards lets the first field win among names equal when folded: "Code" at 0 and
    // "CODE" at 3 leave 0 filed.
    for (int i = static_cast<int>(fields_.size()) - 1; i >= 0; --i) {
        fieldByFoldedName_.insert(fields_[static_cast<size_t>(i)].name.toCaseFolded(), i);
    }
    rows_ = std::move(read.rows);
    // If readQueryRows throws, the set keeps its arena and stays inactive.
    arena_.swap(arena);
    rowids_ = std::move(read.rowids);
    tableName_ = std::move(read.table);
    statements_ =
        std::make_unique<WriteStatements>(connection_, transactions_, tableName_, fields_);
    // Write statements are made either way; the row check needs a table to check against.
    if (!tableName_.isEmpty())
        rowCheck_ = std::make_unique<StoredRowCheck>(connection_, tableName_, fields_);
    state_ = DataSetState::Browse;
    current_ = rows_.isEmpty() ? -1 : 0;
    // bof_ starts true even with rows; eof_ only when there are none.
    bof_ = true;
    eof_ = rows_.isEmpty();
    notifyReset();
}

bool PackingDataSet::canModify() const { return active() && !tableName_.isEmpty(); }

void PackingDataSet::requireActive() const {
    if (!active()) {
        throw Error(componentName_,
                    QStringLiteral("Cannot perform this operation on a closed dataset"));
    }
}

void PackingDataSet::requireModifiable() const {
    requireActive();
    if (tableName_.isEmpty()) {
        throw Error(componentName_, QStringLiteral("Cannot modify a read-only dataset"));
    }
    // Throws the connection's read-only notice when it fell back to reading.
    connection_.requireWritable();
}

void PackingDataSet::refresh() {
    requireActive();
    checkBrowseMode();
    const int position = current_;
    // A rowid is remembered only for a set over a table, whose rowids_ run parallel to rows_.
    const qint64 rowid = position >= 0 && canModify() ? rowids_[position] : 0;
    {
        // The blocker holds back the resets of close and open; one reset follows below.
        const QSignalBlocker blocker(this);
        close();
        open();
    }
    // Rows before it may have gone away, or others come.
    const int sameRow = rowid != 0 ? static_cast<int>(rowids_.indexOf(rowid)) : -1;
    // With row 5 at rowid 120: if 120 now sits at 3 the set moves to 3; if it is gone, row 5 is
    // kept while it still exists, otherwise open's first row, or none, stays.
    const int row = sameRow >= 0 ? sameRow : position;
    if (row >= 0 && row < recordCount()) {
        current_ = row;
        // Both flags are cleared here, even for row 0, unlike after open.
        bof_ = eof_ = false;
    }
    notifyReset();
}

// -- columns

const FieldDef& PackingDataSet::field(int index) const {
    if (index < 0 || index >= fieldCount()) {
        throw Error(QStringLiteral("List index out of bounds (%1)").arg(index));
    }
    return fields_[static_cast<size_t>(index)];
}

int PackingDataSet::fieldIndex(QStringView name) const {
    // A closed set has an empty lookup, so any name gives -1.
    return fieldByFoldedName_.value(name.toString().toCaseFolded(), -1);
}

int PackingDataSet::fieldByName(QStringView name) const {
    const int index = fieldIndex(name);
    if (index < 0) {
        // A closed set has no fields to miss.
        requireActive();
        throw Error(componentName_, QStringLiteral("Field '%1' not found").arg(name));
    }
    return index;
}

}  // namespace kelvara
