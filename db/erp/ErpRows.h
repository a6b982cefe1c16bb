#pragma once

#include <QByteArrayView>
#include <QtGlobal>
#include <cstddef>
#include <vector>

#include "text/Regional.h"

namespace kelvara {

class FirebirdStatement;

// Rows of an ERP result in their text form (see ErpQuery), one value after the other in one
// buffer.
class ErpRows {
public:
    explicit ErpRows(int columns = 0) : columns_(columns) {}

    int rows() const { return rows_; }
    void clear();
    QByteArrayView value(int row, int column) const;

    // Reads up to limit more rows of the statement's open cursor, whose columns these rows take;
    // false when the result has ended.
    bool fill(FirebirdStatement& statement, int limit, const RegionalSettings& regional);
    // The values the statement holds now, as one row: its current row, or what an executed
    // procedure returned.
    void appendValues(FirebirdStatement& statement, const RegionalSettings& regional);
    // Rows [first, first + count) of other, which has the same columns, appended.
    void append(const ErpRows& other, int first, int count);
    // The values [firstColumn, firstColumn + columns) of other's row appended as one row; these
    // rows have that many columns.
    void appendRow(const ErpRows& other, int row, int firstColumn, int columns);
    // The rows from row on go.
    void truncate(int row);

private:
    void appendValue(FirebirdStatement& statement, int column, const RegionalSettings& regional);
    bool appendScaled(qint64 unscaled, int decimals, const RegionalSettings& regional);

    int columns_;
    std::vector<char> bytes_;
    std::vector<std::size_t> ends_;  // where each value ends in bytes_, row after row
    int rows_ = 0;
};

}  // namespace kelvara
