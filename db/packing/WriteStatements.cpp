#include "db/packing/WriteStatements.h"

#include <sqlite3.h>

#include <QStringList>
#include <algorithm>
#include <bit>
#include <memory>
#include <utility>

#include "db/packing/EditBuffer.h"
#include "db/packing/PackingConnection.h"
#include "db/packing/SqliteError.h"
#include "db/packing/StoredRowCheck.h"
#include "db/packing/TransactionGroup.h"

namespace kelvara {

namespace {

QString quotedIdentifier(const QString& name) {
    QString quoted = name;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

const char* dataOrEmpty(const QByteArray& bytes) {
    return bytes.isEmpty() ? "" : bytes.constData();
}

}  // namespace

WriteStatements::WriteStatements(PackingConnection& connection, TransactionGroup& transactions,
                                 QString table, const std::vector<FieldDef>& fields)
    : connection_(connection),
      transactions_(transactions),
      table_(std::move(table)),
      fields_(fields) {}

WriteStatements::~WriteStatements() {
    for (const auto& [key, prepared] : byKey_) {
        sqlite3_finalize(prepared->statement);
    }
}

void WriteStatements::update(qint64 rowid, const EditBuffer& buffer) {
    writeBuffer(statement(Kind::Update, buffer.setColumns()), buffer, &rowid);
    if (sqlite3_changes(connection_.handle()) != 1) {
        throw Error(rowNotLocatedMessage());
    }
}

qint64 WriteStatements::insert(const EditBuffer& buffer) {
    writeBuffer(statement(Kind::Insert, buffer.setColumns()), buffer, nullptr);
    return sqlite3_last_insert_rowid(connection_.handle());
}

void WriteStatements::remove(qint64 rowid) {
    sqlite3_stmt* remove = statement(Kind::Delete, {}).statement;
    sqlite3_bind_int64(remove, 1, rowid);
    run(remove);
    if (sqlite3_changes(connection_.handle()) != 1) {
        throw Error(rowNotLocatedMessage());
    }
}

bool WriteStatements::read(qint64 rowid, RowArena& arena, HeldRow& row) {
    sqlite3_stmt* select = statement(Kind::Select, {}).statement;
    sqlite3_bind_int64(select, 1, rowid);
    const int rc = sqlite3_step(select);
    if (rc == SQLITE_ROW) {
        RowBuilder builder(static_cast<int>(fields_.size()));
        builder.readColumns(select, 0);
        row = builder.take(arena);  // before the reset frees the statement's values
    }
    sqlite3_reset(select);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        throw sqliteError(connection_.handle());
    }
    return rc == SQLITE_ROW;
}

WriteStatements::Prepared& WriteStatements::statement(Kind kind,
                                                      const std::vector<char>& setColumns) {
    // Updates and inserts differ by the columns written; deletes and reads do not.
    const bool writesColumns = kind == Kind::Update || kind == Kind::Insert;
    // Commands write the same columns row after row: the last statement usually serves again.
    if (writesColumns && kind == lastWrite_.kind && setColumns == lastWrite_.setColumns) {
        return *lastWrite_.prepared;
    }
    QByteArray key(1, static_cast<char>(kind));
    if (writesColumns) {
        key.reserve(static_cast<qsizetype>(setColumns.size()) + 1);
        for (bool set : setColumns) {
            key.append(set ? '1' : '0');
        }
    }
    auto found = byKey_.find(key);
    if (found == byKey_.end()) {
        auto made = std::make_unique<Prepared>();
        made->statement = prepare(kind, setColumns);
        made->bound.resize(static_cast<size_t>(sqlite3_bind_parameter_count(made->statement)));
        found = byKey_.emplace(key, std::move(made)).first;
    }
    if (writesColumns) {
        lastWrite_ = {kind, setColumns, found->second.get()};
    }
    return *found->second;
}

sqlite3_stmt* WriteStatements::prepare(Kind kind, const std::vector<char>& setColumns) {
    QStringList columns;
    for (size_t i = 0; i < setColumns.size(); ++i) {
        if (setColumns[i]) {
            columns.append(quotedIdentifier(fields_[i].name));
        }
    }
    QString sql;
    const QString table = quotedIdentifier(table_);
    switch (kind) {
        case Kind::Update:
            sql = QStringLiteral("UPDATE %1 SET %2=? WHERE rowid=?")
                      .arg(table, columns.join(QStringLiteral("=?,")));
            break;
        case Kind::Insert:
            sql = columns.isEmpty()
                      ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(table)
                      : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                            .arg(table, columns.join(u','),
                                 QStringList(columns.size(), QStringLiteral("?")).join(u','));
            break;
        case Kind::Delete:
            sql = QStringLiteral("DELETE FROM %1 WHERE rowid=?").arg(table);
            break;
        case Kind::Select: {
            QStringList all;
            for (const FieldDef& def : fields_) {
                all.append(quotedIdentifier(def.name));
            }
            sql = QStringLiteral("SELECT %1 FROM %2 WHERE rowid=?").arg(all.join(u','), table);
            break;
        }
    }
    sqlite3_stmt* prepared = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v3(connection_.handle(), utf8.constData(), static_cast<int>(utf8.size()),
                           SQLITE_PREPARE_PERSISTENT, &prepared, nullptr) != SQLITE_OK) {
        throw sqliteError(connection_.handle());
    }
    return prepared;
}

void WriteStatements::writeBuffer(Prepared& prepared, const EditBuffer& buffer,
                                  const qint64* rowid) {
    sqlite3_stmt* statement = prepared.statement;
    const std::vector<char>& setColumns = buffer.setColumns();
    const bool onlySetSincePacked = boundLast_ == &prepared;
    boundLast_ = nullptr;
    if (onlySetSincePacked && buffer.everyColumnSet()) {
        // Every column is a parameter, in order: only those set since need looking at.
        for (const int column : buffer.columnsSetSincePacked()) {
            bind(prepared, column + 1, buffer.cell(column));
        }
    } else {
        int parameter = 1;
        for (size_t i = 0; i < setColumns.size(); ++i) {
            if (!setColumns[i]) {
                continue;
            }
            const int column = static_cast<int>(i);
            if (!onlySetSincePacked || buffer.setSincePacked(column)) {
                bind(prepared, parameter, buffer.cell(column));
            }
            ++parameter;
        }
    }
    boundLast_ = &prepared;
    if (rowid) {
        sqlite3_bind_int64(statement, static_cast<int>(prepared.bound.size()), *rowid);  // the last
    }
    run(statement);
}

void WriteStatements::bind(Prepared& prepared, int parameter, const BufferCell& cell) {
    Bound& kept = prepared.bound[static_cast<size_t>(parameter - 1)];
    if (kept.holds(cell)) {
        return;
    }
    kept.take(cell);  // its bytes stay where they are, for the statement to read
    if (kept.bindTo(prepared.statement, parameter) != SQLITE_OK) {
        kept = Bound{};
        throw sqliteError(connection_.handle());
    }
}

bool WriteStatements::Bound::holds(const BufferCell& cell) const {
    if (!isBound || kind != cell.kind || number != cell.number) {
        return false;
    }
    switch (kind) {
        case BufferCell::Kind::Text:
            return text == cell.text;
        case BufferCell::Kind::Utf8Text:
        case BufferCell::Kind::Bytes:
            return bytes == cell.bytes;
        default:
            return true;
    }
}

void WriteStatements::Bound::take(const BufferCell& cell) {
    kind = cell.kind;
    number = cell.number;
    text = QString();
    switch (kind) {
        case BufferCell::Kind::Text:
            text = cell.text;
            bytes = cell.text.toUtf8();
            break;
        case BufferCell::Kind::Utf8Text:
        case BufferCell::Kind::Bytes:
            // Copied into the capacity the value before left: sharing the cell's array would
            // make the cell's next value allocate one of its own.
            bytes.resize(cell.bytes.size());
            std::copy_n(cell.bytes.constData(), cell.bytes.size(), bytes.data());
            break;
        default:
            bytes = QByteArray();
            break;
    }
    isBound = true;
}

// What a buffer cell stores: a null text as empty text, null bytes as empty bytes.
int WriteStatements::Bound::bindTo(sqlite3_stmt* statement, int parameter) const {
    switch (kind) {
        case BufferCell::Kind::Integer:
            return sqlite3_bind_int64(statement, parameter, std::bit_cast<qint64>(number));
        case BufferCell::Kind::Float:
            return sqlite3_bind_double(statement, parameter, std::bit_cast<double>(number));
        case BufferCell::Kind::Text:
        case BufferCell::Kind::Utf8Text:
        case BufferCell::Kind::NullText:
            return sqlite3_bind_text64(statement, parameter, dataOrEmpty(bytes),
                                       static_cast<sqlite3_uint64>(bytes.size()), SQLITE_STATIC,
                                       SQLITE_UTF8);
        case BufferCell::Kind::Bytes:
        case BufferCell::Kind::NullBytes:
            return sqlite3_bind_blob64(statement, parameter, dataOrEmpty(bytes),
                                       static_cast<sqlite3_uint64>(bytes.size()), SQLITE_STATIC);
        case BufferCell::Kind::Null:
            break;
    }
    return sqlite3_bind_null(statement, parameter);
}

void WriteStatements::run(sqlite3_stmt* statement) {
    transactions_.beforeWrite();
    const int rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    if (rc != SQLITE_DONE) {
        throw sqliteError(connection_.handle());
    }
}

}  // namespace kelvara
