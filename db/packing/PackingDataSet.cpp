#include "db/packing/PackingDataSet.h"

#include <sqlite3.h>

#include <QSignalBlocker>
#include <algorithm>
#include <exception>
#include <utility>

#include "db/packing/FieldConversion.h"
#include "db/packing/PackingConnection.h"
#include "db/packing/SqliteError.h"
#include "db/packing/StoredRowCheck.h"
#include "db/packing/WriteRefused.h"
#include "db/packing/WriteStatements.h"
#include "text/CodePage.h"
#include "util/Error.h"

namespace kelvara {

namespace {

// Inserts "rowid, " after the leading SELECT so that every row can be found again for
// updating and deleting; empty when the text does not start with SELECT.
QString withRowid(const QString& commandText) {
    const QString trimmed = commandText.trimmed();
    if (!trimmed.startsWith(u"select", Qt::CaseInsensitive) || trimmed.size() < 7 ||
        !trimmed[6].isSpace()) {
        return {};
    }
    return QStringLiteral("SELECT rowid, ") + trimmed.mid(7);
}

class Statement {
public:
    Statement(sqlite3* db, const QString& sql) {
        const QByteArray utf8 = sql.toUtf8();
        if (sqlite3_prepare_v2(db, utf8.constData(), static_cast<int>(utf8.size()), &statement_,
                               nullptr) != SQLITE_OK) {
            statement_ = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return statement_; }

private:
    sqlite3_stmt* statement_ = nullptr;
};

}  // namespace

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
    commitPending();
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
    notifyReset();
}

void PackingDataSet::open() {
    if (active()) {
        return;
    }
    connection_.open();
    // Before reading: a commit between the two shows as a change, never the other way round.
    rowsDataVersion_ = connection_.dataVersion();
    sqlite3* db = connection_.handle();
    ownChanges_ = sqlite3_total_changes64(db);
    rollbacksAtRead_ = transactions_.rollbackCount();
    Statement plain(db, commandText_);
    if (!plain.get()) {
        throw sqliteError(db);
    }
    const int columns = sqlite3_column_count(plain.get());
    std::vector<FieldDef> fields;
    fields.reserve(static_cast<size_t>(columns));
    QString table;
    bool oneTable = columns > 0;
    for (int i = 0; i < columns; ++i) {
        const char* decl = sqlite3_column_decltype(plain.get(), i);
        FieldDef def;
        def.name = QString::fromUtf8(sqlite3_column_name(plain.get(), i));
        def.declaredType = QString::fromUtf8(decl ? decl : "");
        def.kind = fieldKindFromDeclaredType(def.declaredType);
        def.size = declaredTextSize(def.declaredType);
        fields.push_back(def);
        const char* columnTable = sqlite3_column_table_name(plain.get(), i);
        const QString thisTable = QString::fromUtf8(columnTable ? columnTable : "");
        if (thisTable.isEmpty() || (i > 0 && thisTable != table)) {
            oneTable = false;
        }
        table = thisTable;
    }

    // Rows of one table are read with their rowid, so that edits and deletes find them again.
    std::unique_ptr<Statement> withIds;
    if (oneTable) {
        const QString text = withRowid(commandText_);
        if (!text.isEmpty()) {
            withIds = std::make_unique<Statement>(db, text);
            if (!withIds->get() || sqlite3_column_count(withIds->get()) != columns + 1) {
                withIds.reset();
            }
        }
    }
    sqlite3_stmt* reader = withIds ? withIds->get() : plain.get();
    const int offset = withIds ? 1 : 0;
    RowArena arena;
    QList<HeldRow> rows;
    QList<qint64> rowids;
    RowBuilder builder(columns);
    builder.repeatRows();  // most columns of a packing table hold the same value in every row
    int rc;
    while ((rc = sqlite3_step(reader)) == SQLITE_ROW) {
        builder.readColumns(reader, offset, connection_.storesUtf8Text());
        rows.append(builder.take(arena));
        rowids.append(withIds ? sqlite3_column_int64(reader, 0) : 0);
    }
    if (rc != SQLITE_DONE) {
        throw sqliteError(db);
    }

    fields_ = std::move(fields);
    for (int i = static_cast<int>(fields_.size()) - 1; i >= 0; --i) {
        fieldByFoldedName_.insert(fields_[static_cast<size_t>(i)].name.toCaseFolded(), i);
    }
    rows_ = std::move(rows);
    arena_.swap(arena);
    rowids_ = std::move(rowids);
    tableName_ = withIds ? table : QString();
    statements_ =
        std::make_unique<WriteStatements>(connection_, transactions_, tableName_, fields_);
    if (withIds) rowCheck_ = std::make_unique<StoredRowCheck>(connection_, tableName_, fields_);
    state_ = DataSetState::Browse;
    current_ = rows_.isEmpty() ? -1 : 0;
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
    connection_.requireWritable();
}

// -- columns

const FieldDef& PackingDataSet::field(int index) const {
    if (index < 0 || index >= fieldCount()) {
        throw Error(QStringLiteral("List index out of bounds (%1)").arg(index));
    }
    return fields_[static_cast<size_t>(index)];
}

int PackingDataSet::fieldIndex(QStringView name) const {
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

// -- rows and cursor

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
    if (row == current_ && (state_ == DataSetState::Edit || state_ == DataSetState::Insert)) {
        return buffer_.value(column);
    }
    if (row < 0 || row >= recordCount()) {
        return {};
    }
    return heldCell(rows_[row], column);
}

// -- editing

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
    modified_ = buffer_.hasConstants();  // set already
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
    if (position != recordCount() - 1) {
        indexes_.clear();  // rows after it moved
    }
    current_ = position;
    bof_ = eof_ = false;
    buffer_.begin(fieldCount(), HeldRow());
    modified_ = buffer_.hasConstants();  // set already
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
    if (uncommitted_.isEmpty()) arena_.compactIfWasteful(rows_);
    if (!controlsDisabled()) {
        emit rowChanged(current_);
        emit stateChanged(state_);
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
        current_ = std::min(position, recordCount() - 1);
        eof_ = rows_.isEmpty();
        if (!controlsDisabled()) {
            emit rowRemoved(position);
            emit currentChanged(current_);
            emit stateChanged(state_);
        }
    } else if (state_ == DataSetState::Edit) {
        state_ = DataSetState::Browse;
        buffer_.end();
        modified_ = false;
        if (!controlsDisabled()) {
            emit rowChanged(current_);
            emit stateChanged(state_);
        }
    }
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
    writeCurrentRow([this] {
        if (!statements_->remove(rowids_[current_]) && identity_ != RowIdentity::ByRowid) {
            throw WriteRefused(WriteRefused::Reason::RowNotAsHeld, rowNotLocatedMessage());
        }
    });
    const int position = current_;
    if (transactions_.isOpen()) uncommitted_.deleted(position, rowids_[position], rows_[position]);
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

void PackingDataSet::refresh() {
    requireActive();
    checkBrowseMode();
    const int position = current_;
    const qint64 rowid = position >= 0 && canModify() ? rowids_[position] : 0;
    {
        const QSignalBlocker blocker(this);
        close();
        open();
    }
    // Rows before it may have gone away, or others come.
    const int sameRow = rowid != 0 ? static_cast<int>(rowids_.indexOf(rowid)) : -1;
    const int row = sameRow >= 0 ? sameRow : position;
    if (row >= 0 && row < recordCount()) {
        current_ = row;
        bof_ = eof_ = false;
    }
    notifyReset();
}

void PackingDataSet::setInteger(QStringView fieldName, qint64 value) {
    setInteger(fieldByName(fieldName), value);
}

void PackingDataSet::setIntegerConverted(int fieldIndex, qint64 value) {
    const FieldDef& def = editableField(fieldIndex);
    if (def.kind != FieldKind::Integer) {
        setConverted(fieldIndex, def, QVariant(value));
        return;
    }
    buffer_.cellToSet(fieldIndex).setInteger(value);
    noteChanged();
}

void PackingDataSet::keepColumnsConstant(const std::vector<int>& fieldIndexes) {
    requireActive();
    requireEditing();
    for (const int index : fieldIndexes) {
        const FieldDef& def = field(index);  // throws for an index out of bounds
        // A column kept constant holds the value set on this row: one never set would write
        // nothing on every row after.
        if (!buffer_.isSet(index)) {
            throw Error(
                componentName_,
                QStringLiteral("Field '%1' is kept constant before it is set").arg(def.name));
        }
    }
    buffer_.keepConstant(fieldIndexes);
}

void PackingDataSet::setFloat(QStringView fieldName, double value) {
    setFloat(fieldByName(fieldName), value);
}

void PackingDataSet::setFloat(int fieldIndex, double value) {
    const FieldDef& def = editableField(fieldIndex);
    if (def.kind != FieldKind::Float) {
        setConverted(fieldIndex, def, QVariant(value));
        return;
    }
    buffer_.cellToSet(fieldIndex).setFloat(value);
    noteChanged();
}

void PackingDataSet::setAnsiText(QStringView fieldName, QByteArrayView codePageText) {
    setAnsiText(fieldByName(fieldName), codePageText);
}

void PackingDataSet::setAnsiText(int fieldIndex, QByteArrayView codePageText) {
    const FieldDef& def = editableField(fieldIndex);
    if (def.kind != FieldKind::Text && def.kind != FieldKind::Memo) {
        setConverted(fieldIndex, def, QVariant(fromAnsi(codePageText)));
        return;
    }
    ansiToUtf8(codePageText, buffer_.cellToSet(fieldIndex).fillUtf8Text());
    noteChanged();
}

void PackingDataSet::setText(QStringView fieldName, const QString& text) {
    setText(fieldByName(fieldName), text);
}

void PackingDataSet::setText(int fieldIndex, const QString& text) {
    const FieldDef& def = editableField(fieldIndex);
    if (def.kind != FieldKind::Text && def.kind != FieldKind::Memo) {
        setConverted(fieldIndex, def, QVariant(text));
        return;
    }
    buffer_.cellToSet(fieldIndex).setText(text);
    noteChanged();
}

void PackingDataSet::setDisplayText(int fieldIndex, const QString& text) {
    setValue(fieldIndex, QVariant(text));
    if (!typedFields_.contains(fieldIndex)) typedFields_.append(fieldIndex);
}

// Imports store what they set; a text typed by hand fits its column.
void PackingDataSet::checkTypedSizes() const {
    for (const int fieldIndex : typedFields_) {
        const FieldDef& def = fields_[static_cast<size_t>(fieldIndex)];
        const QVariant typed = value(fieldIndex);
        if (def.size > 0 && typed.typeId() == QMetaType::QString &&
            typed.toString().size() > def.size) {
            throw Error(componentName_, QStringLiteral("'%1' does not fit field '%2' of size %3")
                                            .arg(typed.toString(), def.name)
                                            .arg(def.size));
        }
    }
}

void PackingDataSet::setValue(int fieldIndex, const QVariant& value) {
    setConverted(fieldIndex, editableField(fieldIndex), value);
}

const FieldDef& PackingDataSet::editableField(int fieldIndex) const {
    requireActive();
    const FieldDef& def = field(fieldIndex);
    requireEditing();
    return def;
}

void PackingDataSet::requireEditing() const {
    if (!editing()) {
        throw Error(componentName_, QStringLiteral("Dataset not in edit or insert mode"));
    }
}

void PackingDataSet::setConverted(int fieldIndex, const FieldDef& def, const QVariant& value) {
    // may refuse it: nothing changes
    const QVariant converted = convertedForField(def, value, componentName_);
    buffer_.cellToSet(fieldIndex).assign(converted);
    noteChanged();
}

void PackingDataSet::noteChanged() {
    // Observers read the buffer when they repaint: one notice per edit is enough, and an import
    // setting ninety-six columns a row would otherwise send ninety-six.
    const bool first = !modified_;
    modified_ = true;
    if (first && !controlsDisabled()) emit rowChanged(current_);
}

// -- display

void PackingDataSet::disableControls() { ++disableCount_; }

void PackingDataSet::enableControls() {
    if (disableCount_ > 0 && --disableCount_ == 0) {
        notifyReset();
    }
}

void PackingDataSet::notifyReset() {
    if (!controlsDisabled()) {
        emit reset();
        emit currentChanged(current_);
        emit stateChanged(state_);
    }
}

// -- batching

PackingDataSet::PostBatch::PostBatch(PackingDataSet& dataSet, int maxOpenMilliseconds)
    : dataSet_(dataSet), uncaught_(std::uncaught_exceptions()) {
    dataSet_.transactions_.beginBatch(maxOpenMilliseconds);
}

PackingDataSet::PostBatch::~PostBatch() noexcept(false) {
    if (!dataSet_.transactions_.endBatch()) {
        return;
    }
    if (!dataSet_.controlsDisabled()) {
        emit dataSet_.postBatchEnded();
    }
    if (std::uncaught_exceptions() > uncaught_) {
        // Unwinding an error: what was posted before it stays stored.
        try {
            dataSet_.commitPending();
        } catch (const Error&) {
            dataSet_.transactions_.rollback();
        }
        return;
    }
    dataSet_.commitPending();
}

void PackingDataSet::commitPending() { transactions_.commit(); }

}  // namespace kelvara
