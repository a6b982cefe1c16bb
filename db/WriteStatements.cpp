/*
 * Prepares and caches the SQL that writes one table's rows by rowid and reads a row back.
 * Statements are looked up by kind plus the pattern of set columns, with the last write statement
 * checked first. Bound values are kept copies, bound with SQLITE_STATIC, so a new row rebinds only
 * the parameters whose value differs from the row before. Each write is stepped through run(),
 * which lets the transaction group open a batch transaction first. Update and delete report a
 * missing row through sqlite3_changes().
 */
#include "db/WriteStatements.h"

#include <sqlite3.h>

#include <QStringList>
#include <bit>
#include <utility>

#include "db/EditBuffer.h"
#include "db/PackingConnection.h"
#include "db/SqliteError.h"
#include "db/TransactionGroup.h"

namespace kelvara {

namespace {

QString quotedIdentifier(const QString& name) {
    QString quoted = name;
    // Doubles embedded quotes, so a"b becomes "a""b".
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

const char* dataOrEmpty(const QByteArray& bytes) {
    // SQLite binds a null pointer as SQL NULL, so an empty array points at "" to store empty text
    // or bytes.
    return bytes.isEmpty() ? "" : bytes.constData();
}

}  // namespace

// Only a reference to fields is kept: the vector must outlive this object.
WriteStatements::WriteStatements(PackingConnection& connection, TransactionGroup& transactions,
                                 QString table, const std::vector<FieldDef>& fields)
    : connection_(connection),
      transactions_(transactions),
      table_(std::move(table)),
      fields_(fields) {}

// What a buffer cell stores: a null text as empty text, null bytes as empty bytes.
template <typename Bound>
Bound boundForm(const BufferCell& cell) {
    switch (cell.kind) {
        case BufferCell::Kind::Integer:
            // Integer and Float both carry the cell's number unchanged; bind() reinterprets its
            // bits as qint64 or double.
            return {Bound::Kind::Integer, cell.number, {}};
        case BufferCell::Kind::Float:
            return {Bound::Kind::Float, cell.number, {}};
        case BufferCell::Kind::Text:
            // Converted to UTF-8 on every call; equality with the kept value compares contents.
            return {Bound::Kind::Text, 0, cell.text.toUtf8()};
        case BufferCell::Kind::Utf8Text:
            return {Bound::Kind::Text, 0, cell.bytes};
        case BufferCell::Kind::NullText:
            return {Bound::Kind::Text, 0, {}};
        case BufferCell::Kind::Bytes:
            return {Bound::Kind::Bytes, 0, cell.bytes};
        case BufferCell::Kind::NullBytes:
            return {Bound::Kind::Bytes, 0, {}};
        case BufferCell::Kind::Null:
            break;
    }
    return {Bound::Kind::Null, 0, {}};
}

WriteStatements::~WriteStatements() {
    // lastWrite_ and boundStatement_ point into this hash, so finalizing it covers them.
    for (sqlite3_stmt* statement : std::as_const(byKey_)) {
        sqlite3_finalize(statement);
    }
}

void WriteStatements::update(qint64 rowid, const EditBuffer& buffer) {
    writeBuffer(statement(Kind::Update, buffer.setColumns()), buffer, &rowid);
    // Zero changes means the rowid is no longer in the table.
    if (sqlite3_changes(connection_.handle()) != 1) {
        throw Error(
            QStringLiteral("Row cannot be located for updating. Some values may have been "
                           "changed since it was last read"));
    }
}

qint64 WriteStatements::insert(const EditBuffer& buffer) {
    writeBuffer(statement(Kind::Insert, buffer.setColumns()), buffer, nullptr);
    return sqlite3_last_insert_rowid(connection_.handle());
}

void WriteStatements::remove(qint64 rowid) {
    // Deletes have no columns, so one statement, key "D", serves every delete.
    sqlite3_stmt* remove = statement(Kind::Delete, {});
    sqlite3_bind_int64(remove, 1, rowid);
    run(remove);
    if (sqlite3_changes(connection_.handle()) != 1) {
        throw Error(
            QStringLiteral("Row cannot be located for deletion. Some values may have been "
                           "changed since it was last read"));
    }
}

bool WriteStatements::read(qint64 rowid, RowArena& arena, HeldRow& row) {
    sqlite3_stmt* select = statement(Kind::Select, {});
    sqlite3_bind_int64(select, 1, rowid);
    // Stepped directly rather than through run(), so a read opens no batch transaction; rowid is
    // unique, so one step suffices.
    const int rc = sqlite3_step(select);
    if (rc == SQLITE_ROW) {
        RowBuilder builder(static_cast<int>(fields_.size()));
        builder.readColumns(select, 0);
        row = builder.take(arena);  // before the reset frees the statement's values
    }
    sqlite3_reset(select);
    // DONE without a row means the rowid is gone and gives false; other codes throw after the
    // reset.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        throw sqliteError(connection_.handle());
    }
    return rc == SQLITE_ROW;
}

sqlite3_stmt* WriteStatements::statement(Kind kind, const std::vector<char>& setColumns) {
    // Updates and inserts differ by the columns written; deletes and reads do not.
    const bool writesColumns = kind == Kind::Update || kind == Kind::Insert;
    // Commands write the same columns row after row: the last statement usually serves again.
    if (writesColumns && kind == lastWrite_.kind && setColumns == lastWrite_.setColumns) {
        // A reset keeps the bindings, which writeBuffer relies on to skip unchanged values.
        sqlite3_reset(lastWrite_.statement);
        return lastWrite_.statement;
    }
    // Update over set columns {1,0,1} gives the key "U101"; delete and select keys are one letter.
    QByteArray key(1, static_cast<char>(kind));
    if (writesColumns) {
        key.reserve(static_cast<qsizetype>(setColumns.size()) + 1);
        for (bool set : setColumns) {
            key.append(set ? '1' : '0');
        }
    }
    sqlite3_stmt* found = byKey_.value(key);
    if (found) {
        sqlite3_reset(found);
    } else {
        // prepare() throws on failure, so the hash never holds a null statement.
        found = prepare(kind, setColumns);
        byKey_.insert(key, found);
    }
    if (writesColumns) {
        // Only writes replace lastWrite_, so a read or delete between two inserts keeps the fast
        // path.
        lastWrite_ = {kind, setColumns, found};
    }
    return found;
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
            // Columns a and b give UPDATE "t" SET "a"=?,"b"=? WHERE rowid=?.
            sql = QStringLiteral("UPDATE %1 SET %2=? WHERE rowid=?")
                      .arg(table, columns.join(QStringLiteral("=?,")));
            break;
        case Kind::Insert:
            // With nothing set, the insert has no parameters.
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
    // The persistent flag hints that the statement lives as long as the cache.
    if (sqlite3_prepare_v3(connection_.handle(), utf8.constData(), static_cast<int>(utf8.size()),
                           SQLITE_PREPARE_PERSISTENT, &prepared, nullptr) != SQLITE_OK) {
        throw sqliteError(connection_.handle());
    }
    return prepared;
}

void WriteStatements::writeBuffer(sqlite3_stmt* statement, const EditBuffer& buffer,
                                  const qint64* rowid) {
    if (statement != boundStatement_) {
        // The values kept are another statement's: that one lets go of them first.
        if (boundStatement_) {
            sqlite3_clear_bindings(boundStatement_);
        }
        // Every kept value starts as None, unequal to any real value, so the first row after a
        // switch binds each parameter.
        bound_.assign(static_cast<size_t>(sqlite3_bind_parameter_count(statement)), Bound{});
        boundStatement_ = statement;
    }
    int parameter = 1;
    const std::vector<char>& setColumns = buffer.setColumns();
    // Parameters follow setColumns order, the same order prepare() lists the columns in, starting
    // at 1.
    for (size_t i = 0; i < setColumns.size(); ++i) {
        if (!setColumns[i]) {
            continue;
        }
        Bound value = boundForm<Bound>(buffer.cell(static_cast<int>(i)));
        Bound& kept = bound_[static_cast<size_t>(parameter++ - 1)];
        // An equal value is still bound from the row before, e.g. a column that stays "A" through
        // an import is bound once.
        if (value == kept) {
            continue;
        }
        kept = std::move(value);  // its bytes stay where they are, for the statement to read
        if (bind(statement, parameter - 1, kept) != SQLITE_OK) {
            // Cleared so the next call does not treat the failed value as already bound.
            kept = Bound{};
            throw sqliteError(connection_.handle());
        }
    }
    if (rowid) {
        // The rowid takes the parameter after the last column, the WHERE rowid of an update.
        sqlite3_bind_int64(statement, parameter, *rowid);
    }
    run(statement);
}

int WriteStatements::bind(sqlite3_stmt* statement, int parameter, const Bound& value) {
    switch (value.kind) {
        case Bound::Kind::Integer:
            return sqlite3_bind_int64(statement, parameter, std::bit_cast<qint64>(value.number));
        case Bound::Kind::Float:
            return sqlite3_bind_double(statement, parameter, std::bit_cast<double>(value.number));
        case Bound::Kind::Text:
            return sqlite3_bind_text64(statement, parameter, dataOrEmpty(value.bytes),
                                       static_cast<sqlite3_uint64>(value.bytes.size()),
                                       SQLITE_STATIC, SQLITE_UTF8);
        case Bound::Kind::Bytes:
            return sqlite3_bind_blob64(statement, parameter, dataOrEmpty(value.bytes),
                                       static_cast<sqlite3_uint64>(value.bytes.size()),
                                       SQLITE_STATIC);
        case Bound::Kind::Null:
        case Bound::Kind::None:
            break;
    }
    // Null and None both bind SQL NULL.
    return sqlite3_bind_null(statement, parameter);
}

void WriteStatements::run(sqlite3_stmt* statement) {
    // Inside a batch this opens the transaction before the first write.
    transactions_.beforeWrite();
    const int rc = sqlite3_step(statement);
    // Reset right after the step, success or not, so the statement can be run again.
    sqlite3_reset(statement);
    if (rc != SQLITE_DONE) {
        throw sqliteError(connection_.handle());
    }
}

}  // namespace kelvara
