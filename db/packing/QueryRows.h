#pragma once

#include <QList>
#include <QString>
#include <vector>

#include "db/packing/FieldKind.h"
#include "db/packing/HeldRow.h"

namespace kelvara {

class PackingConnection;
class RowArena;

// The rows of a data set's query as read into held rows, with their columns.
struct QueryRows {
    std::vector<FieldDef> fields;
    // The one table the rows come from, when they are read with their rowids so that edits and
    // deletes find them again; empty for any other result.
    QString table;
    QList<HeldRow> rows;
    QList<qint64> rowids;  // of each row; 0 each without a table
};

// Runs the query on the open connection and holds its rows in arena; throws the database's
// error.
QueryRows readQueryRows(PackingConnection& connection, const QString& commandText, RowArena& arena);

}  // namespace kelvara
