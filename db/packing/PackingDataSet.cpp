#include "db/packing/PackingDataSet.h"

#include <sqlite3.h>

#include <QSignalBlocker>
#include <utility>

#include "db/packing/PackingConnection.h"
#include "db/packing/SqliteError.h"
#include "db/packing/StoredRowCheck.h"
#include "db/packing/WriteStatements.h"
#include "util/Error.h"

// Opening, closing and refreshing the data set, and its columns.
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
    : connection_(connection),
      componentName_(std::move(componentName)),
      transactions_(connection) {}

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

}  // namespace kelvara
