#pragma once

#include <QString>

namespace kelvara {

// The packing tables behind the window's tabs, by tab index: 0 items (ITEM), 1 stores (shop),
// 2 work orders (order).
struct TabTable {
    int tabIndex;
    const char* name;       // as the batch mode's steps name it
    const char* tableName;  // as the packing database spells it
    QString tabChangeCommandText;
};

// The table of tabIndex, or null for any other index (no active tab).
const TabTable* tabTable(int tabIndex);
const TabTable* tabTableNamed(const QString& name);

// "FILE NAME=" + the program's folder as a full path ending in a separator + "dblink.udl".
QString packingConnectionString(const QString& programFolder);

}  // namespace kelvara
