#pragma once

#include "db/packing/HeldRow.h"

struct sqlite3_stmt;

namespace kelvara {

// Whether SQLite copies a bound value's text and bytes, or reads them in place until the
// parameter is bound anew.
enum class BoundBytes { InPlace, Copied };

// Binds a held value the way a post stores it: null text as empty text, null bytes as empty
// bytes, UTF-16 text as its UTF-8 (copied). Returns SQLite's result code.
int bindHeldValue(sqlite3_stmt* statement, int parameter, const HeldValue& value, BoundBytes bytes);

}  // namespace kelvara
