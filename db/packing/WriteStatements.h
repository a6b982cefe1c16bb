#pragma once

#include <QByteArray>
#include <QString>
#include <map>
#include <memory>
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
    // Throws when the row is no longer there.
    void remove(qint64 rowid);
    // The row as the table holds it now, held in arena; false when it is not there.
    bool read(qint64 rowid, RowArena& arena, HeldRow& row);

private:
    enum class Kind : char { Update = 'U', Insert = 'I', Delete = 'D', Select = 'S' };
    struct Prepared;
    Prepared& statement(Kind kind, const std::vector<char>& setColumns);
    sqlite3_stmt* prepare(Kind kind, const std::vector<char>& setColumns);
    // Binds the buffer's set columns, then the rowid when one is given, and runs the statement.
    void writeBuffer(Prepared& prepared, const EditBuffer& buffer, const qint64* rowid);
    // Binds the cell to the parameter unless the parameter already holds its value.
    void bind(Prepared& prepared, int parameter, const BufferCell& cell);
    void run(sqlite3_stmt* statement);

    PackingConnection& connection_;
    TransactionGroup& transactions_;
    QString table_;
    const std::vector<FieldDef>& fields_;
    // A parameter's value as last bound, kept with the statement: a row rebinds only the values
    // that differ from the row before, however the statements alternate.
    struct Bound {
        BufferCell::Kind kind = BufferCell::Kind::Null;
        bool isBound = false;
        quint64 number = 0;
        QString text;      // of a Text cell, to compare the next one with
        QByteArray bytes;  // the UTF-8 or the bytes bound; the statement reads them in place

        bool holds(const BufferCell& cell) const;
        void take(const BufferCell& cell);
        int bindTo(sqlite3_stmt* statement, int parameter) const;
    };
    struct Prepared {
        sqlite3_stmt* statement = nullptr;
        std::vector<Bound> bound;  // one a parameter, of Update and Insert
    };
    std::map<QByteArray, std::unique_ptr<Prepared>> byKey_;  // kind and set columns -> statement
    // The statement bound last. The data set packs its buffer right after each write, so that
    // this statement still holds every cell the buffer has not set since it was packed.
    const Prepared* boundLast_ = nullptr;
    struct LastWrite {
        Kind kind{};
        std::vector<char> setColumns;
        Prepared* prepared = nullptr;
    } lastWrite_;
};

}  // namespace kelvara
