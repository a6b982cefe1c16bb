/*
 * Builds and caches the SQL that writes a data set's buffer into its table and reads rows back by
 * rowid. statement() finds the Prepared for a kind and a set-column mask, preparing it on first
 * use. writeBuffer() binds the buffer's cells and keeps constants already bound while the buffer's
 * constants version is unchanged. run() steps each write between the transaction group's
 * beforeWrite and wrote, or writeFailed. Each cached statement lives until the destructor
 * finalizes it.
 */
#include "db/packing/WriteStatements.h"

#include <sqlite3.h>

#include <QStringList>
#include <cstring>
#include <memory>
#include <utility>

#include "db/packing/EditBuffer.h"
#include "db/packing/PackingConnection.h"
#include "db/packing/SqlIdentifier.h"
#include "db/packing/SqliteError.h"
#include "db/packing/StoredRowCheck.h"
#include "db/packing/TransactionGroup.h"
#include "db/packing/ValueKinds.h"
#include "db/packing/WriteRefused.h"

namespace kelvara {

WriteStatements::WriteStatements(PackingConnection& connection, TransactionGroup& transactions,
                                 QString table, const std::vector<FieldDef>& fields)
    : connection_(connection),
      transactions_(transactions),
      table_(std::move(table)),
      fields_(fields) {}

// The Prepared records themselves are freed by their unique_ptrs along with the maps.
WriteStatements::~WriteStatements() {
    for (const auto& byColumns : byColumns_) {
        for (const auto& [columns, prepared] : byColumns) {
            sqlite3_finalize(prepared->statement);
        }
    }
}

void WriteStatements::update(qint64 rowid, const EditBuffer& buffer) {
    writeBuffer(statement(Kind::Update, buffer.setColumns()), buffer, &rowid);
    // sqlite3_changes counts rows of the connection's last completed statement; 0 means no row had
    // that rowid.
    if (sqlite3_changes(connection_.handle()) != 1) {
        throw WriteRefused(WriteRefused::Reason::RowNotAsHeld, rowNotLocatedMessage());
    }
}

qint64 WriteStatements::insert(const EditBuffer& buffer) {
    writeBuffer(statement(Kind::Insert, buffer.setColumns()), buffer, nullptr);
    // Read right after run(), before another statement on the connection can change it.
    return sqlite3_last_insert_rowid(connection_.handle());
}

bool WriteStatements::remove(qint64 rowid) {
    // Delete and Select are cached under the empty mask, one statement each.
    sqlite3_stmt* remove = statement(Kind::Delete, {}).statement;
    sqlite3_bind_int64(remove, 1, rowid);
    run(remove);
    // A missing row gives false here, where update() throws.
    return sqlite3_changes(connection_.handle()) == 1;
}

bool WriteStatements::read(qint64 rowid, RowArena& arena, HeldRow& row) {
    sqlite3_stmt* select = statement(Kind::Select, {}).statement;
    sqlite3_bind_int64(select, 1, rowid);
    const int rc = sqlite3_step(select);
    if (rc == SQLITE_ROW) {
        RowBuilder builder(static_cast<int>(fields_.size()));
        builder.readColumns(select, 0, connection_.storesUtf8Text());
        row = builder.take(arena);  // before the reset frees the statement's values
    }
    // Reset after every step, so the statement is ready for its next bind and step; the error is
    // thrown only after it.
    sqlite3_reset(select);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        throw sqliteError(connection_.handle());
    }
    return rc == SQLITE_ROW;
}

bool WriteStatements::ColumnsOrder::operator()(const std::vector<char>& a,
                                               const std::vector<char>& b) const {
    // Shorter masks order first; masks of equal length compare as unsigned bytes, e.g. {1,0}
    // before {1,1}.
    if (a.size() != b.size()) return a.size() < b.size();
    // Two empty masks compare equal without calling memcmp.
    return !a.empty() && std::memcmp(a.data(), b.data(), a.size()) < 0;
}

WriteStatements::Prepared& WriteStatements::statement(Kind kind,
                                                      const std::vector<char>& setColumns) {
    auto& byColumns = byColumns_[static_cast<size_t>(kind)];
    auto found = byColumns.find(setColumns);
    if (found == byColumns.end()) {
        auto made = std::make_unique<Prepared>();
        made->statement = prepare(kind, setColumns);
        // The returned reference stays valid while the map holds the entry.
        found = byColumns.emplace(setColumns, std::move(made)).first;
    }
    return *found->second;
}

sqlite3_stmt* WriteStatements::prepare(Kind kind, const std::vector<char>& setColumns) {
    QStringList columns;
    // Mask index i is field index i, and a nonzero byte marks a set column: fields a,b,c with mask
    // {1,0,1} give "a","c".
    for (size_t i = 0; i < setColumns.size(); ++i) {
        if (setColumns[i]) {
            columns.append(quotedIdentifier(fields_[i].name));
        }
    }
    QString sql;
    const QString table = quotedIdentifier(table_);
    switch (kind) {
        case Kind::Update:
            // Joining with "=?," and ending with "=?" gives e.g. SET "a"=?,"c"=? WHERE rowid=?,
            // with the rowid as the last parameter.
            sql = QStringLiteral("UPDATE %1 SET %2=? WHERE rowid=?")
                      .arg(table, columns.join(QStringLiteral("=?,")));
            break;
        case Kind::Insert:
            // With no column set, the row takes every column's default.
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
            // All fields in fields_ order, so readColumns from column 0 fills cell i with field i.
            sql = QStringLiteral("SELECT %1 FROM %2 WHERE rowid=?").arg(all.join(u','), table);
            break;
        }
    }
    sqlite3_stmt* prepared = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    // The byte length is passed along with the SQL, and SQLITE_PREPARE_PERSISTENT marks the
    // statement as long-lived.
    if (sqlite3_prepare_v3(connection_.handle(), utf8.constData(), static_cast<int>(utf8.size()),
                           SQLITE_PREPARE_PERSISTENT, &prepared, nullptr) != SQLITE_OK) {
        throw sqliteError(connection_.handle());
    }
    return prepared;
}

void WriteStatements::writeBuffer(Prepared& prepared, const EditBuffer& buffer,
                                  const qint64* rowid) {
    sqlite3_stmt* statement = prepared.statement;
    // Version 0 means no constants, and it never takes the fast path below.
    const quint64 constants = buffer.constants().version();
    int parameter = 1;
    // E.g. set columns a,b,c with b constant: the first write binds a→1, b→2 (copied) and c→3 and
    // keeps {(a,1),(c,3)}; later writes of that version rebind only 1 and 3, and parameter becomes
    // 4, for the rowid.
    if (constants != 0 && prepared.boundConstants == constants) {
        for (const auto& [column, cellParameter] : prepared.perRowParameters) {
            bind(statement, cellParameter, buffer.cell(column), false);
        }
        parameter += static_cast<int>(buffer.setCount());
    } else {
        // Until every parameter is bound anew, the statement holds no constants known.
        prepared.boundConstants = 0;
        prepared.perRowParameters.clear();
        const std::vector<char>& setColumns = buffer.setColumns();
        for (size_t i = 0; i < setColumns.size(); ++i) {
            if (!setColumns[i]) {
                continue;
            }
            const int column = static_cast<int>(i);
            const bool constant = buffer.constants().contains(column);
            bind(statement, parameter, buffer.cell(column), constant);
            // Constants need no rebinding: SQLite holds its own copy of them.
            if (!constant) prepared.perRowParameters.emplace_back(column, parameter);
            ++parameter;
        }
        prepared.boundConstants = constants;
    }
    if (rowid) {
        sqlite3_bind_int64(statement, parameter, *rowid);  // the last
    }
    run(statement);
}

// SQLite keeps its own copy of a constant's text and bytes, so that it stays bound over the rows
// after; any other cell is bound anew before each write, so SQLite reads it in place from the
// buffer.
void WriteStatements::bind(sqlite3_stmt* statement, int parameter, const BufferCell& cell,
                           bool constant) {
    if (bindHeldValue(statement, parameter, cell.held(),
                      constant ? BoundBytes::Copied : BoundBytes::InPlace) != SQLITE_OK) {
        // A failed bind throws before the statement runs.
        throw sqliteError(connection_.handle());
    }
}

void WriteStatements::run(sqlite3_stmt* statement) {
    // Opens the batch's transaction first, when a batch is on and none is open.
    transactions_.beforeWrite();
    const int rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    if (rc != SQLITE_DONE) {
        try {
            throwSqliteError(connection_.handle());
        } catch (...) {
            // Lets the group notice a transaction that SQLite ended itself after the failure.
            transactions_.writeFailed();
            throw;
        }
    }
    // Counts one row per successful statement: pending while a transaction is open, stored at once
    // otherwise.
    transactions_.wrote();
}

}  // namespace kelvara
