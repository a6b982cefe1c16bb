#pragma once

#include <sqlite3.h>

#include <QString>

#include "util/Error.h"

namespace kelvara {

// An error of SQLite in its own words. One of the file itself (a full disk, an I/O error, a
// read-only file, a damaged file or none of SQLite's, a file that cannot be opened) names the
// file first, "Packing database "<path>": <message>", since SQLite's words do not say which one.
Error sqliteError(int code, const QString& message, const QString& path);
// The error of the database's last failed call.
Error sqliteError(sqlite3* db);
// Throws it, as a WriteRefused when another program held the write lock past the busy timeout.
[[noreturn]] void throwSqliteError(sqlite3* db);
// How long a call waits for another program's write lock.
inline constexpr int kBusyTimeoutMs = 5000;

}  // namespace kelvara
