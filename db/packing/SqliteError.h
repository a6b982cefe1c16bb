#pragma once

#include <sqlite3.h>

#include "util/Error.h"

namespace kelvara {

// The error of the database's last failed call, in SQLite's words.
inline Error sqliteError(sqlite3* db) { return Error(QString::fromUtf8(sqlite3_errmsg(db))); }

}  // namespace kelvara
