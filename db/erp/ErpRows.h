#pragma once

#include <QByteArrayView>
#include <QString>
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
    // An INT128 value beyond 64 bits, held as the server's exact text: no Firebird 3 type
    // carries it.
    bool beyond64Bits(int row, int column) const;

    // Reads up to limit more rows of the statement's open cursor, whose columns these rows take;
    // false when the result has ended. A failure throws with the rows read before it kept.
    bool fill(FirebirdStatement& statement, int limit, const RegionalSettings& regional);

private:
    // The values of the statement's current row, as one row; none of them when one fails.
    void appendValues(FirebirdStatement& statement, const RegionalSettings& regional);
    void appendValue(FirebirdStatement& statement, int column, const RegionalSettings& regional);
    bool appendScaled(qint64 unscaled, int decimals, const RegionalSettings& regional);
    void appendNumber(qint64 unscaled, int decimals, const RegionalSettings& regional);
    void appendInt128Text(QByteArrayView text, int decimals, const RegionalSettings& regional);
    void appendDecimalText(QByteArrayView text, const RegionalSettings& regional);

    int columns_;
    std::vector<char> bytes_;
    std::vector<std::size_t> ends_;          // where each value ends in bytes_, row after row
    std::vector<std::size_t> beyond64Bits_;  // the indexes into ends_ of such values, ascending
    int rows_ = 0;
};

}  // namespace kelvara
