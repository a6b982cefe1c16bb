#include "batch/Tabs.h"

#include <QFileInfo>
#include <array>

namespace kelvara {

namespace {

// Every query text ends in one blank; "order" is a reserved word and stands in brackets.
const std::array<TabTable, 3>& tabTables() {
    static const std::array<TabTable, 3> tables = {{
        {0, "items", "ITEM", QStringLiteral("select * from ITEM ")},
        {1, "stores", "shop", QStringLiteral("select * from shop ")},
        {2, "orders", "order", QStringLiteral("select * from [order] ")},
    }};
    return tables;
}

}  // namespace

const TabTable* tabTable(int tabIndex) {
    for (const TabTable& table : tabTables()) {
        if (table.tabIndex == tabIndex) {
            return &table;
        }
    }
    return nullptr;
}

const TabTable* tabTableNamed(const QString& name) {
    for (const TabTable& table : tabTables()) {
        if (name == QLatin1String(table.name)) {
            return &table;
        }
    }
    return nullptr;
}

QString packingConnectionString(const QString& programFolder) {
    // The executable's folder, never the working directory.
    return QStringLiteral("FILE NAME=") + QFileInfo(programFolder).absoluteFilePath() + u'/' +
           QStringLiteral("dblink.udl");
}

}  // namespace kelvara
