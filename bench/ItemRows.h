#pragma once

#include <QString>

namespace kelvara::bench {

// Rows like an item import leaves them: numbers in most columns, codes, and full-width Chinese
// names in the first name lines; written into the ITEM table of the packing file at path in one
// transaction.
void fillItems(const QString& path, int rows);

}  // namespace kelvara::bench
