#pragma once

#include <QString>
#include <array>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "db/packing/EditBuffer.h"
#include "db/packing/FieldKind.h"
#include "db/packing/HeldRow.h"

struct sqlite3_stmt;

namespace kelvara {

class PackingConnection;
class RowArena;
class TransactionGroup;

// The statements that store a data set's posts and deletes in its one table, and read a row
// back, prepared once and kept while the data set is open. Rows are found by their rowid. Every
// write goes through the transaction group.
class WriteStatements {
public:
    WriteStatements(PackingConnection& connection, TransactionGroup& transactions, QString table,
                    const std::vector<FieldDef>& fields);
    ~WriteStatements();
    WriteStatements(const WriteStatements&) = delete;
    WriteStatements& operator=(const WriteStatements&) = delete;

    // Stores the buffer's set columns into the row; throws when the row is no longer there.
    void update(qint64 rowid, const EditBuffer& buffer);
    // Stores a new row of the buffer's set columns; returns its rowid.
    qint64 insert(const EditBuffer& buffer);
    // False when the row was no longer there.
    bool remove(qint64 rowid);
    // The row as the table holds it now, held in arena; false when it is not there.
    bool read(qint64 rowid, RowArena& arena, HeldRow& row);

private:
    enum class Kind { Update, Insert, Delete, Select };
    struct Prepared {
        sqlite3_stmt* statement = nullptr;
        // The version of the buffer's ConstantColumns the statement holds bound; 0: none.
        quint64 boundConstants = 0;
        // While they are bound: the columns bound anew at each write, and their parameters.
        std::vector<std::pair<int, int>> perRowParameters;
    };
    // Set columns are compared as bytes: the default order compares signed chars one by one.
    struct ColumnsOrder {
        bool operator()(const std::vector<char>& a, const std::vector<char>& b) const;
    };
    Prepared& statement(Kind kind, const std::vector<char>& setColumns);
    sqlite3_stmt* prepare(Kind kind, const std::vector<char>& setColumns);
    // Binds the buffer's set columns, the constants only when the statement does not hold them
    // yet, then the rowid when one is given, and runs the statement.
    void writeBuffer(Prepared& prepared, const EditBuffer& buffer, const qint64* rowid);
    void bind(sqlite3_stmt* statement, int parameter, const BufferCell& cell, bool constant);
    void run(sqlite3_stmt* statement);

    PackingConnection& connection_;
    TransactionGroup& transactions_;
    QString table_;
    const std::vector<FieldDef>& fields_;
    // Of each kind, updates and inserts by the columns they write.
    std::array<std::map<std::vector<char>, std::unique_ptr<Prepared>, ColumnsOrder>, 4> byColumns_;
};

}  // namespace kelvara
