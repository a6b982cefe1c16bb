#pragma once

#include <QList>
#include <vector>

#include "db/packing/HeldRow.h"

namespace kelvara {

class RowArena;

// What the held rows were before each write of the open transaction, so that a transaction that
// ends without its commit (a full disk, an I/O error, a rollback SQLite made itself) takes its
// rows back from what is held too: the held rows are then again what the database stores.
// Positions are those of the held rows as the write left them; an unposted new row is not among
// them. The rows before are kept where they are, in the data set's arena, which must not move
// them (compact) while changes are kept.
class UncommittedRows {
public:
    bool isEmpty() const { return changes_.empty(); }
    void updated(int position, HeldRow before);
    void inserted(int position);
    void deleted(int position, qint64 rowid, HeldRow before);
    void forget();  // the transaction was committed

    // Takes every change back, the last first, into rows and rowids; the rows replaced are left
    // to arena as garbage.
    // current is a position among the rows, moved with the row it names; -1 once that row is gone
    // (it was inserted in the transaction). A new row not yet posted is kept before the row at
    // newRowAt, which moves alike and never goes.
    void takeBack(QList<HeldRow>& rows, QList<qint64>& rowids, RowArena& arena, int& current,
                  int& newRowAt);

private:
    enum class Kind { Updated, Inserted, Deleted };
    struct Change {
        Kind kind;
        int position;
        qint64 rowid;
        HeldRow before;
    };
    std::vector<Change> changes_;
};

}  // namespace kelvara
