/*
 * Prepares once, as a persistent statement, a SELECT matching the row's rowid and every column,
 * then runs it for each check with the held row's cells bound in place. Comparing with IS lets a
 * held NULL match a stored NULL, where = would match nothing.
 */
#include "db/packing/StoredRowCheck.h"

#include <sqlite3.h>

#include <QStringList>

#include "db/packing/HeldRow.h"
#include "db/packing/PackingConnection.h"
#include "db/packing/SqlIdentifier.h"
#include "db/packing/SqliteError.h"
#include "db/packing/ValueKinds.h"

namespace kelvara {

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
    // For columns a and b of table t this gives SELECT 1 FROM "t" WHERE rowid=?1 AND "a" IS ?2
    // COLLATE BINARY AND "b" IS ?3 COLLATE BINARY; parameter 1 is the rowid, and column i is
    // parameter i + 2.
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
        if (bindHeldValue(statement_, column + 2, heldCell(heldRow, column), BoundBytes::InPlace) !=
            SQLITE_OK) {
            // The error is read before the bindings are cleared, and they are cleared so that no
            // parameter keeps pointing at the held row's bytes.
            const Error error = sqliteError(db);
            sqlite3_clear_bindings(statement_);
            throw error;
        }
    }
    // SQLITE_ROW means the row is stored as held; SQLITE_DONE means no row matched, because it
    // changed or is gone. The statement is reset for the next check either way.
    const int rc = sqlite3_step(statement_);
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);  // the held row's bytes may go away
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        throw sqliteError(db);
    }
    return rc == SQLITE_ROW;
}

}  // namespace kelvara
