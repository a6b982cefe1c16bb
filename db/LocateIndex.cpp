/*
 * Maps, per column, each integral value to the first row that holds it. find builds a column's map
 * from the rows on first use, and rowChanged patches the maps, dropping a column's map when an
 * exact patch is impossible so that find rebuilds it.
 */
#include "db/LocateIndex.h"

#include <utility>

namespace kelvara {

int LocateIndex::find(int column, qint64 value, const QList<HeldRow>& rows) {
    auto found = byColumn_.find(column);
    if (found == byColumn_.end()) {
        QHash<qint64, int> index;
        index.reserve(rows.size());
        for (int row = 0; row < rows.size(); ++row) {
            if (const auto key = heldIndexKey(rows[row], column)) {
                // Only the first row with a key is filed, so find returns the lowest row that
                // holds the value.
                if (!index.contains(*key)) {
                    index.insert(*key, row);
                }
            }
        }
        found = byColumn_.insert(column, std::move(index));
    }
    return found->value(value, -1);
}

void LocateIndex::rowChanged(int row, QByteArrayView before, QByteArrayView after) {
    for (auto it = byColumn_.begin(); it != byColumn_.end();) {
        const int column = it.key();
        const auto oldKey = heldIndexKey(before, column);
        const auto newKey = heldIndexKey(after, column);
        if (oldKey == newKey) {
            ++it;
            continue;
        }
        if (oldKey && it->value(*oldKey, -1) == row) {
            it = byColumn_.erase(it);  // a later row may hold the old value: rebuild when needed
            continue;
        }
        // A new key takes this row only when no earlier row is already filed under it.
        if (newKey) {
            auto hit = it->find(*newKey);
            if (hit == it->end()) {
                it->insert(*newKey, row);
            } else if (*hit > row) {
                *hit = row;
            }
        }
        ++it;
    }
}

}  // namespace kelvara
