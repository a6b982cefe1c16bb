/*
 * Turns SQLite's failures into Error values. Errors of the file itself and lock timeouts name the
 * file; others keep only SQLite's words, and a lock timeout is thrown as WriteRefused.
 */
#include "db/packing/SqliteError.h"

#include <QDir>

#include "db/packing/WriteRefused.h"

namespace kelvara {

Error sqliteError(int code, const QString& message, const QString& path) {
    // The low byte of an extended code is the primary code: SQLITE_IOERR_READ, 266, gives 10,
    // which is SQLITE_IOERR.
    switch (code & 0xff) {
        case SQLITE_FULL:
        case SQLITE_IOERR:
        case SQLITE_READONLY:
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_CANTOPEN:
            // A database with no file name, such as an in-memory one, keeps SQLite's words alone.
            if (!path.isEmpty()) {
                return Error(QStringLiteral("Packing database \"%1\": %2")
                                 .arg(QDir::toNativeSeparators(path), message));
            }
            break;
        case SQLITE_BUSY:
            if (!path.isEmpty()) {
                return Error(
                    QStringLiteral("Packing database \"%1\": another program is writing it "
                                   "and kept it locked for longer than %2 seconds (%3); "
                                   "trying again later will do")
                        .arg(QDir::toNativeSeparators(path))
                        .arg(kBusyTimeoutMs / 1000)
                        .arg(message));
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

void throwSqliteError(sqlite3* db) {
    // Built before the code is checked; both come from the same last failed call, so the text is
    // the same either way.
    const Error error = sqliteError(db);
    if ((sqlite3_extended_errcode(db) & 0xff) == SQLITE_BUSY)
        throw WriteRefused(WriteRefused::Reason::Locked, error.message());
    throw error;
}

}  // namespace kelvara
