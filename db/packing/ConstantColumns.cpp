/*
 * Keeps the constant columns' mask, their count and the list of the other columns in step, and
 * gives them a new version after each change.
 */
#include "db/packing/ConstantColumns.h"

#include <algorithm>

namespace kelvara {

void ConstantColumns::reset(int columns) {
    constant_.assign(static_cast<size_t>(columns), false);
    count_ = 0;
    perRow_.clear();
    newVersion();
}

void ConstantColumns::keep(const std::vector<int>& columns) {
    for (const int column : columns) {
        // Kept columns add to those kept already; a column kept twice counts once, and it must lie
        // below the count given to reset.
        char& constant = constant_[static_cast<size_t>(column)];
        count_ += constant ? 0 : 1;
        constant = true;
    }
    perRow_.clear();
    for (int i = 0; i < static_cast<int>(constant_.size()); ++i) {
        if (!constant_[static_cast<size_t>(i)]) perRow_.push_back(i);
    }
    newVersion();
}

void ConstantColumns::drop() {
    std::fill(constant_.begin(), constant_.end(), false);
    count_ = 0;
    perRow_.clear();
    newVersion();
}

}  // namespace kelvara
