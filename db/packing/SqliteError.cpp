#include "db/packing/SqliteError.h"

#include <QDir>

namespace kelvara {

Error sqliteError(int code, const QString& message, const QString& path) {
    switch (code & 0xff) {
        case SQLITE_FULL:
        case SQLITE_IOERR:
        case SQLITE_READONLY:
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_CANTOPEN:
            if (!path.isEmpty()) {
                return Error(QStringLiteral("Packing database \"%1\": %2")
                                 .arg(QDir::toNativeSeparators(path), message));
            }
            break;
        default:
            break;
    }
    return Error(message);
}

Error sqliteError(sqlite3* db) {
    const char* const path = sqlite3_db_filename(db, "main");
    return sqliteError(sqlite3_extended_errcode(db), QString::fromUtf8(sqlite3_errmsg(db)),
                       QString::fromUtf8(path ? path : ""));
}

}  // namespace kelvara
