#pragma once

#include <QByteArrayView>
#include <QString>
#include <vector>

#include "db/packing/FieldKind.h"

struct sqlite3_stmt;

namespace kelvara {

class PackingConnection;

// The provider's words for a post or delete of a row that is no longer stored as it was read.
QString rowNotLocatedMessage();

// Whether a table still holds a row as a data set read it: under its rowid, every column with
// the value held. A rowid alone does not name a row for long: once rows are deleted and others
// inserted, or the file is vacuumed, it names another row, often one with the same key but
// other values, so every column is compared, as SQLite would store the held value in it (the
// column's affinity) and byte for byte (no collation folds case or blanks).
class StoredRowCheck {
public:
    StoredRowCheck(PackingConnection& connection, const QString& table,
                   const std::vector<FieldDef>& fields);
    ~StoredRowCheck();
    StoredRowCheck(const StoredRowCheck&) = delete;
    StoredRowCheck& operator=(const StoredRowCheck&) = delete;

    // heldRow: the data set's packed row (HeldRow).
    bool storedAsHeld(qint64 rowid, QByteArrayView heldRow);

private:
    PackingConnection& connection_;
    int columns_;
    sqlite3_stmt* statement_ = nullptr;
};

}  // namespace kelvara
