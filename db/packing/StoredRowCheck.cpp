#include "db/packing/StoredRowCheck.h"

#include <sqlite3.h>

#include <QStringList>

#include "db/packing/HeldRow.h"
#include "db/packing/PackingConnection.h"
#include "db/packing/SqlIdentifier.h"
#include "db/packing/SqliteError.h"

namespace kelvara {

namespace {

// Binds a held value as the post that stored it bound it: null text as empty text, null bytes
// as empty bytes.
int bindHeld(sqlite3_stmt* statement, int parameter, const HeldValue& value) {
    switch (value.kind) {
        case HeldValue::Kind::Integer:
            return sqlite3_bind_int64(statement, parameter, value.integer);
        case HeldValue::Kind::Float:
            return sqlite3_bind_double(statement, parameter, value.number);
        case HeldValue::Kind::Utf8Text:
            return sqlite3_bind_text64(
                statement, parameter, value.bytes.isEmpty() ? "" : value.bytes.constData(),
                static_cast<sqlite3_uint64>(value.bytes.size()), SQLITE_STATIC, SQLITE_UTF8);
        case HeldValue::Kind::Utf16Text:
            return sqlite3_bind_text16(statement, parameter,
                                       value.text.isEmpty() ? u"" : value.text.utf16(),
                                       static_cast<int>(2 * value.text.size()), SQLITE_STATIC);
        case HeldValue::Kind::NullText:
            return sqlite3_bind_text(statement, parameter, "", 0, SQLITE_STATIC);
        case HeldValue::Kind::Bytes:
            return sqlite3_bind_blob64(
                statement, parameter, value.bytes.isEmpty() ? "" : value.bytes.constData(),
                static_cast<sqlite3_uint64>(value.bytes.size()), SQLITE_STATIC);
        case HeldValue::Kind::NullBytes:
            return sqlite3_bind_zeroblob(statement, parameter, 0);
        case HeldValue::Kind::Null:
            break;
    }
    return sqlite3_bind_null(statement, parameter);
}

}  // namespace

QString rowNotLocatedMessage() {
    return QStringLiteral(
        "Row cannot be located for updating. Some values may have been changed since it was "
        "last read");
}

StoredRowCheck::StoredRowCheck(PackingConnection& connection, const QString& table,
                               const std::vector<FieldDef>& fields)
    : connection_(connection), columns_(static_cast<int>(fields.size())) {
    // The column's affinity applies to the parameter it is compared with; BINARY overrides a
    // collation declared with the column.
    QStringList equal{QStringLiteral("rowid=?1")};
    for (int i = 0; i < columns_; ++i) {
        equal.append(QStringLiteral("%1 IS ?%2 COLLATE BINARY")
                         .arg(quotedIdentifier(fields[static_cast<size_t>(i)].name))
                         .arg(i + 2));
    }
    const QByteArray sql = QStringLiteral("SELECT 1 FROM %1 WHERE %2")
                               .arg(quotedIdentifier(table), equal.join(QStringLiteral(" AND ")))
                               .toUtf8();
    if (sqlite3_prepare_v3(connection_.handle(), sql.constData(), static_cast<int>(sql.size()),
                           SQLITE_PREPARE_PERSISTENT, &statement_, nullptr) != SQLITE_OK) {
        throw sqliteError(connection_.handle());
    }
}

StoredRowCheck::~StoredRowCheck() { sqlite3_finalize(statement_); }

bool StoredRowCheck::storedAsHeld(qint64 rowid, QByteArrayView heldRow) {
    sqlite3* db = connection_.handle();
    sqlite3_bind_int64(statement_, 1, rowid);
    for (int column = 0; column < columns_; ++column) {
        if (bindHeld(statement_, column + 2, heldCell(heldRow, column)) != SQLITE_OK) {
            const Error error = sqliteError(db);
            sqlite3_clear_bindings(statement_);
            throw error;
        }
    }
    const int rc = sqlite3_step(statement_);
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);  // the held row's bytes may go away
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        throw sqliteError(db);
    }
    return rc == SQLITE_ROW;
}

}  // namespace kelvara
