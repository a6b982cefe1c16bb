#include "db/packing/QueryRows.h"

#include <sqlite3.h>

#include <memory>

#include "db/packing/PackingConnection.h"
#include "db/packing/SqliteError.h"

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

// The prepared query's columns; table is set to the one table they all come from, else emptied.
std::vector<FieldDef> columnsOf(sqlite3_stmt* statement, QString& table) {
    const int columns = sqlite3_column_count(statement);
    std::vector<FieldDef> fields;
    fields.reserve(static_cast<size_t>(columns));
    table.clear();
    bool oneTable = columns > 0;
    for (int i = 0; i < columns; ++i) {
        const char* decl = sqlite3_column_decltype(statement, i);
        FieldDef def;
        def.name = QString::fromUtf8(sqlite3_column_name(statement, i));
        def.declaredType = QString::fromUtf8(decl ? decl : "");
        def.kind = fieldKindFromDeclaredType(def.declaredType);
        def.size = declaredTextSize(def.declaredType);
        fields.push_back(def);
        const char* columnTable = sqlite3_column_table_name(statement, i);
        const QString thisTable = QString::fromUtf8(columnTable ? columnTable : "");
        if (thisTable.isEmpty() || (i > 0 && thisTable != table)) {
            oneTable = false;
        }
        table = thisTable;
    }
    if (!oneTable) table.clear();
    return fields;
}

// The query with the rowid ahead of its columns, when it reads one table's rows and SQLite
// takes it so; null otherwise.
std::unique_ptr<Statement> withRowidStatement(sqlite3* db, const QString& commandText,
                                              int columns) {
    const QString text = withRowid(commandText);
    if (text.isEmpty()) return nullptr;
    auto statement = std::make_unique<Statement>(db, text);
    if (!statement->get() || sqlite3_column_count(statement->get()) != columns + 1) {
        return nullptr;
    }
    return statement;
}

}  // namespace

QueryRows readQueryRows(PackingConnection& connection, const QString& commandText,
                        RowArena& arena) {
    sqlite3* db = connection.handle();
    Statement plain(db, commandText);
    if (!plain.get()) {
        throw sqliteError(db);
    }
    QueryRows read;
    QString table;
    read.fields = columnsOf(plain.get(), table);
    const int columns = static_cast<int>(read.fields.size());
    // Rows of one table are read with their rowid, so that edits and deletes find them again.
    const std::unique_ptr<Statement> withIds =
        table.isEmpty() ? nullptr : withRowidStatement(db, commandText, columns);
    sqlite3_stmt* reader = withIds ? withIds->get() : plain.get();
    const int offset = withIds ? 1 : 0;
    RowBuilder builder(columns);
    builder.repeatRows();  // most columns of a packing table hold the same value in every row
    int rc;
    while ((rc = sqlite3_step(reader)) == SQLITE_ROW) {
        builder.readColumns(reader, offset, connection.storesUtf8Text());
        read.rows.append(builder.take(arena));
        read.rowids.append(withIds ? sqlite3_column_int64(reader, 0) : 0);
    }
    if (rc != SQLITE_DONE) {
        throw sqliteError(db);
    }
    if (withIds) read.table = table;
    return read;
}

}  // namespace kelvara
