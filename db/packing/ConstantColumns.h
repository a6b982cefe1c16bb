#pragma once

#include <QtGlobal>
#include <vector>

namespace kelvara {

// The columns an edit buffer keeps constant from row to row, and the one record of which they
// are and whether their values changed.
// An import declares its constants (ImportColumn), sets them with every other column on its
// first row, and keeps them (RowWriter, PackingDataSet::keepColumnsConstant). From then on every
// row begun has them set already; the edit buffer packs only the per-row columns anew, and the
// write statements bind only those. Both tell whether what they packed or bound of the constants
// is still theirs by version(), which changes whenever the constant columns or a value of
// theirs change.
class ConstantColumns {
public:
    // None, for rows of columns.
    void reset(int columns);
    void keep(const std::vector<int>& columns);
    void drop();
    // A constant column's value was set anew.
    void valueChanged() { newVersion(); }

    bool any() const { return count_ > 0; }
    size_t count() const { return count_; }
    bool contains(int column) const { return constant_[static_cast<size_t>(column)] != 0; }
    // A byte a column, set for the constants.
    const std::vector<char>& mask() const { return constant_; }
    // The other columns in order, packed anew on every row.
    const std::vector<int>& perRowColumns() const { return perRow_; }
    // 0 while there are none.
    quint64 version() const { return version_; }

private:
    void newVersion() { version_ = any() ? ++lastVersion_ : 0; }

    std::vector<char> constant_;  // bytes, not bits: copied as a row's set columns
    size_t count_ = 0;
    std::vector<int> perRow_;
    quint64 version_ = 0;
    quint64 lastVersion_ = 0;
};

}  // namespace kelvara
