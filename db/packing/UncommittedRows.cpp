/*
 * Logs each write of the open transaction in order, as its kind, position, rowid and the row
 * before it, so that takeBack can undo them and make the held rows match the database again.
 * forget drops the log after a commit, and takeBack empties it after undoing.
 */
#include "db/packing/UncommittedRows.h"

#include "db/packing/RowArena.h"

namespace kelvara {

void UncommittedRows::updated(int position, HeldRow before) {
    changes_.push_back({Kind::Updated, position, 0, before});
}

void UncommittedRows::inserted(int position) {
    // An insert needs no row before: undoing it only removes the row at its position.
    changes_.push_back({Kind::Inserted, position, 0, HeldRow()});
}

void UncommittedRows::deleted(int position, qint64 rowid, HeldRow before) {
    changes_.push_back({Kind::Deleted, position, rowid, before});
}

void UncommittedRows::forget() { changes_.clear(); }

void UncommittedRows::takeBack(QList<HeldRow>& rows, QList<qint64>& rowids, RowArena& arena,
                               int& current, int& newRowAt) {
    // Each position is as its write left the rows, so undoing the last change first gives every
    // earlier change the layout it saw.
    for (auto change = changes_.rbegin(); change != changes_.rend(); ++change) {
        const int at = change->position;
        switch (change->kind) {
            case Kind::Updated:
                arena.discard(rows[at]);
                rows[at] = change->before;
                break;
            case Kind::Inserted:
                arena.discard(rows[at]);
                rows.removeAt(at);
                rowids.removeAt(at);
                // E.g. current 3 with an insert at 1 undone gives 2; an insert undone at 3 itself
                // gives -1.
                if (current == at) current = -1;
                if (current > at) --current;
                if (newRowAt > at) --newRowAt;
                break;
            case Kind::Deleted:
                rows.insert(at, change->before);
                rowids.insert(at, change->rowid);
                // The row is put back at at, pushing the one there up: current 2 with a delete
                // undone at 2 gives 3. newRowAt equal to at is left in place, so the unposted row
                // then sits before the restored row.
                if (current >= at) ++current;
                if (newRowAt > at) ++newRowAt;
                break;
        }
    }
    forget();
}

}  // namespace kelvara
