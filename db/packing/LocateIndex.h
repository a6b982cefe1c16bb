#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <optional>
#include <utility>
#include <vector>

#include "db/packing/HeldRow.h"

namespace kelvara {

// Locate's indexes over the held rows: for a column, each integral value and the first row, in
// table order, that holds it. A column's index is built at its first locate and kept up to date
// by the posts after it.
class LocateIndex {
public:
    // How a column compares with the integer located: as a number, or, for a column of text or
    // bytes, as the integer's decimal text (heldTextIndexKey).
    enum class Compare { AsNumber, AsText };
    // The first row whose column holds value, or -1. A column is always located the same way.
    int find(int column, qint64 value, const QList<HeldRow>& rows,
             Compare compare = Compare::AsNumber);
    // The row's values changed from before to after (an empty one for a new row).
    void rowChanged(int row, QByteArrayView before, QByteArrayView after);
    // Rows moved or went away: every index is built anew when next needed.
    void clear() { byColumn_.clear(); }

private:
    // One column's values and the first row of each. Keys that fit in 32 bits, as codes
    // almost always do, are filed in a run of rising keys while they come in rising order, as
    // they do from an import and from a table read in the order of its codes: a search there
    // starts where the last one ended, so that searches in that order walk forward through
    // memory instead of jumping about a table far larger than the caches. Other 32-bit keys go
    // to a flat table of 8 bytes a slot, a third of what a node-based hash takes; the rest to a
    // hash of their own. A key is filed in one of the three.
    class Column {
    public:
        int find(qint64 key) const;
        // Files the row under key unless an earlier row holds it already.
        void add(qint64 key, int row);

    private:
        struct Slot {
            qint32 row = -1;  // -1: empty
            qint32 key = 0;
        };
        bool inRisingRange(qint32 key) const;
        // For a key inRisingRange(): the first place in the run whose key is not below it.
        size_t risingPlace(qint32 key) const;
        qsizetype slotOf(qint32 key) const;  // where key is, or the empty slot it would take
        void grow(qsizetype slotCount);

        std::vector<Slot> rising_;      // keys in rising order
        mutable size_t lastPlace_ = 0;  // where the last search of the run ended
        std::vector<Slot> slots_;       // a power of two of them, at most three quarters full
        qsizetype used_ = 0;
        QHash<qint64, int> wide_;
    };

    struct Indexed {
        int column;
        Compare compare;
        Column index;
        std::optional<qint64> keyOf(QByteArrayView row) const;
    };
    // Few columns are ever located by: a list searched in order beats a hash.
    std::vector<Indexed> byColumn_;
};

}  // namespace kelvara
