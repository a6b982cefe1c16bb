/*
 * Maps each integral value of a column to the first row, in table order, that holds it, building a
 * column's index on its first locate from the held rows and patching it from each row change
 * afterwards. Within a column, a key is looked for in the rising run first, then in the
 * open-addressing table, and keys beyond 32 bits only in a hash. Every filing keeps the smaller
 * row for a key, so adding rows in table order leaves the first holder of each value.
 */
#include "db/packing/LocateIndex.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace kelvara {

namespace {

// Keys outside the 32-bit range cannot be packed into a Slot and go to wide_.
bool fitsSlot(qint64 key) { return key >= INT32_MIN && key <= INT32_MAX; }

}  // namespace

int LocateIndex::Column::find(qint64 key) const {
    if (!fitsSlot(key)) {
        return wide_.value(key, -1);
    }
    const auto narrow = static_cast<qint32>(key);
    // A key inside the run's range may still sit in slots_ if it came out of order, so a miss here
    // falls through.
    if (inRisingRange(narrow)) {
        const Slot& filed = rising_[risingPlace(narrow)];
        if (filed.key == narrow) return filed.row;
    }
    if (slots_.empty()) {
        return -1;
    }
    // slotOf stops at the key's slot or at an empty one, whose row is -1, so an absent key gives
    // -1.
    return slots_[static_cast<size_t>(slotOf(narrow))].row;
}

void LocateIndex::Column::add(qint64 key, int row) {
    if (!fitsSlot(key)) {
        auto hit = wide_.find(key);
        if (hit == wide_.end()) {
            wide_.insert(key, row);
        } else if (*hit > row) {
            *hit = row;
        }
        return;
    }
    const auto narrow = static_cast<qint32>(key);
    // A key above the run's last is in no table: every key filed elsewhere lies below it.
    if (rising_.empty() || narrow > rising_.back().key) {
        rising_.push_back({row, narrow});
        return;
    }
    if (inRisingRange(narrow)) {
        Slot& filed = rising_[risingPlace(narrow)];
        if (filed.key == narrow) {
            filed.row = std::min(filed.row, row);
            return;
        }
    }
    // Grows before the fill would pass three quarters: at 16 slots, used_ 12 gives 52 > 48 and the
    // table doubles to 32; an empty table gives 4 > 0 and starts at 16.
    if (4 * (used_ + 1) > 3 * qsizetype(slots_.size())) {
        grow(std::max<qsizetype>(16, 2 * qsizetype(slots_.size())));
    }
    Slot& slot = slots_[static_cast<size_t>(slotOf(narrow))];
    if (slot.row < 0) {
        slot = {row, narrow};
        ++used_;
    } else if (slot.row > row) {
        slot.row = row;
    }
}

bool LocateIndex::Column::inRisingRange(qint32 key) const {
    return !rising_.empty() && key >= rising_.front().key && key <= rising_.back().key;
}

// Needs a non-empty run, which inRisingRange() guarantees; lastPlace_ is only a starting guess and
// any value below the run's size works.
size_t LocateIndex::Column::risingPlace(qint32 key) const {
    const auto keyBelow = [](const Slot& slot, qint32 wanted) { return slot.key < wanted; };
    size_t low = 0;
    size_t high = rising_.size();  // the place is in [low, high)
    if (rising_[lastPlace_].key < key) {
        // Forward from the last place in steps that double: one step when the keys come in order.
        low = lastPlace_ + 1;
        // From lastPlace_ 5 the probes fall at 6, 8, 12, 20; a key at place 6 stops at once,
        // leaving the binary search [6, 7).
        for (size_t step = 1; low + step - 1 < high; step *= 2) {
            const size_t probe = low + step - 1;
            if (!keyBelow(rising_[probe], key)) {
                high = probe + 1;
                break;
            }
            low = probe + 1;
        }
    } else {
        // A key not above the last place's key lies at or before it.
        high = lastPlace_ + 1;
    }
    const auto begin = rising_.begin();
    lastPlace_ = static_cast<size_t>(
        std::lower_bound(begin + std::ptrdiff_t(low), begin + std::ptrdiff_t(high), key, keyBelow) -
        begin);
    return lastPlace_;
}

qsizetype LocateIndex::Column::slotOf(qint32 key) const {
    // Fibonacci hashing spreads runs of consecutive codes evenly over the slots.
    const auto mask = static_cast<quint64>(slots_.size() - 1);
    // With 16 slots the shift is 60, so the top four bits of the product pick the slot.
    const int shift = 64 - std::countr_zero(static_cast<quint64>(slots_.size()));
    auto at = (static_cast<quint64>(static_cast<quint32>(key)) * 0x9E3779B97F4A7C15ull) >> shift;
    // Linear probing; the three-quarters fill keeps an empty slot, so the loop ends.
    while (slots_[at].row >= 0 && slots_[at].key != key) {
        at = (at + 1) & mask;
    }
    return static_cast<qsizetype>(at);
}

void LocateIndex::Column::grow(qsizetype slotCount) {
    std::vector<Slot> old(static_cast<size_t>(slotCount));
    // slotOf reads slots_.size(), so the new, larger table must be in place before any slot is
    // refiled; used_ stays as it was.
    std::swap(old, slots_);
    for (const Slot& slot : old) {
        if (slot.row >= 0) {
            slots_[static_cast<size_t>(slotOf(slot.key))] = slot;
        }
    }
}

std::optional<qint64> LocateIndex::Indexed::keyOf(QByteArrayView row) const {
    return compare == Compare::AsText ? heldTextIndexKey(row, column) : heldIndexKey(row, column);
}

int LocateIndex::find(int column, qint64 value, const QList<HeldRow>& rows, Compare compare) {
    for (const Indexed& indexed : byColumn_) {
        // An index already built answers with the compare it was built with; the argument is then
        // ignored.
        if (indexed.column == column) return indexed.index.find(value);
    }
    Indexed made{column, compare, {}};
    // Rows are filed in order, so the first holder of each value wins; rows whose column yields no
    // key are left out.
    for (int row = 0; row < rows.size(); ++row) {
        if (const auto key = made.keyOf(rows[row])) {
            made.index.add(*key, row);
        }
    }
    byColumn_.push_back(std::move(made));
    return byColumn_.back().index.find(value);
}

void LocateIndex::rowChanged(int row, QByteArrayView before, QByteArrayView after) {
    for (size_t i = 0; i < byColumn_.size();) {
        Indexed& indexed = byColumn_[i];
        const auto oldKey = indexed.keyOf(before);
        const auto newKey = indexed.keyOf(after);
        if (oldKey == newKey) {
            ++i;
            continue;
        }
        // When the old value's entry points at an earlier row, that entry stays true and nothing
        // needs removing.
        if (oldKey && indexed.index.find(*oldKey) == row) {
            // A later row may hold the old value: rebuilt when needed.
            byColumn_.erase(byColumn_.begin() + std::ptrdiff_t(i));
            // No ++i: the erase moved the next index into place i.
            continue;
        }
        if (newKey) {
            // add keeps an earlier row that already holds the new value.
            indexed.index.add(*newKey, row);
        }
        ++i;
    }
}

}  // namespace kelvara
