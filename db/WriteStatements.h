#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <vector>

#include "db/FieldKind.h"
#include "db/HeldRow.h"

struct sqlite3_stmt;

namespace kelvara {

class EditBuffer;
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
    // Throws when the row is no longer there.
    void remove(qint64 rowid);
    // The row as the table holds it now, held in arena; false when it is not there.
    bool read(qint64 rowid, RowArena& arena, HeldRow& row);

private:
    enum class Kind : char { Update = 'U', Insert = 'I', Delete = 'D', Select = 'S' };
    sqlite3_stmt* statement(Kind kind, const std::vector<char>& setColumns);
    sqlite3_stmt* prepare(Kind kind, const std::vector<char>& setColumns);
    // Binds the buffer's set columns, then the rowid when one is given, and runs the statement.
    void writeBuffer(sqlite3_stmt* statement, const EditBuffer& buffer, const qint64* rowid);
    void run(sqlite3_stmt* statement);
    struct Bound;
    static int bind(sqlite3_stmt* statement, int parameter, const Bound& value);

    PackingConnection& connection_;
    TransactionGroup& transactions_;
    QString table_;
    const std::vector<FieldDef>& fields_;
    QHash<QByteArray, sqlite3_stmt*> byKey_;  // kind and set columns -> statement
    // The values bound to the parameters of the statement written last, which keeps them from
    // row to row: a row rebinds only the values that differ from the row before.
    struct Bound {
        enum class Kind : quint8 { None, Null, Integer, Float, Text, Bytes };
        Kind kind = Kind::None;
        quint64 number = 0;
        QByteArray bytes;  // the statement reads them in place
        bool operator==(const Bound& other) const {
            return kind == other.kind && number == other.number && bytes == other.bytes;
        }
    };
    sqlite3_stmt* boundStatement_ = nullptr;
    std::vector<Bound> bound_;
    struct LastWrite {
        Kind kind{};
        std::vector<char> setColumns;
        sqlite3_stmt* statement = nullptr;
    } lastWrite_;
};

}  // namespace kelvara
