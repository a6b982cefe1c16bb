#include "db/packing/UncommittedRows.h"

#include "db/packing/RowArena.h"

namespace kelvara {

void UncommittedRows::updated(int position, QByteArrayView before) {
    changes_.push_back({Kind::Updated, position, 0, before_.size(), before.size()});
    before_.append(before);
}

void UncommittedRows::inserted(int position) {
    changes_.push_back({Kind::Inserted, position, 0, 0, 0});
}

void UncommittedRows::deleted(int position, qint64 rowid, QByteArrayView before) {
    changes_.push_back({Kind::Deleted, position, rowid, before_.size(), before.size()});
    before_.append(before);
}

void UncommittedRows::forget() {
    changes_.clear();
    before_.truncate(0);  // keeps its capacity for the next transaction
}

void UncommittedRows::takeBack(QList<HeldRow>& rows, QList<qint64>& rowids, RowArena& arena,
                               int& current, int& newRowAt) {
    for (auto change = changes_.rbegin(); change != changes_.rend(); ++change) {
        const int at = change->position;
        const QByteArrayView before(before_.constData() + change->offset, change->size);
        switch (change->kind) {
            case Kind::Updated:
                // A fresh copy: an edit may still read the bytes the row holds now.
                arena.discard(rows[at]);
                rows[at] = arena.keep(before);
                break;
            case Kind::Inserted:
                arena.discard(rows[at]);
                rows.removeAt(at);
                rowids.removeAt(at);
                if (current == at) current = -1;
                if (current > at) --current;
                if (newRowAt > at) --newRowAt;
                break;
            case Kind::Deleted:
                rows.insert(at, arena.keep(before));
                rowids.insert(at, change->rowid);
                if (current >= at) ++current;
                if (newRowAt > at) ++newRowAt;
                break;
        }
    }
    forget();
}

}  // namespace kelvara
