#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVariant>
#include <bit>
#include <vector>

#include "db/packing/ConstantColumns.h"
#include "db/packing/HeldRow.h"

namespace kelvara {

// One field's value set in the edit buffer, already of its column's type: a number, or the text
// or bytes value, of the kinds a held value has.
struct BufferCell {
    using Kind = HeldValue::Kind;
    Kind kind = Kind::Null;
    quint64 number = 0;  // an integer's or a double's bits
    QString text;
    QByteArray bytes;  // of Bytes, and the UTF-8 of Utf8Text

    // Null, qint64, double, QString or QByteArray (ValueKinds.cpp).
    void assign(const QVariant& value);
    void setInteger(qint64 value) {
        kind = Kind::Integer;
        number = static_cast<quint64>(value);
    }
    void setFloat(double value);
    void setText(const QString& value);
    // Makes the cell a text in UTF-8 and gives its bytes to write the text into; their capacity
    // stays from one text to the next.
    QByteArray& fillUtf8Text() {
        kind = Kind::Utf8Text;
        return bytes;
    }
    // The cell read as a held value, valid until the cell changes.
    HeldValue held() const {
        HeldValue value;
        value.kind = kind;
        value.integer = std::bit_cast<qint64>(number);
        value.number = std::bit_cast<double>(number);
        value.bytes = bytes;
        value.text = text;
        return value;
    }
};

// The edit or insert buffer of the current row: the values set, over the held row they were
// set on. The columns kept constant (see ConstantColumns) stay set to their values on every row
// begun after; the buffer packs them once.
class EditBuffer {
public:
    // Starts over on base, the held row edited (empty for a new row), for a row of columns; the
    // constant columns are set already.
    void begin(int columns, HeldRow base);
    // Lets go of the row edited.
    void end() { base_.clear(); }
    // The row edited is held anew, as the table stores it; the values set stay.
    void rebase(HeldRow base) { base_ = base; }

    // The columns kept, as set on a row, on every row begun after, until dropped; setting one
    // of them again changes its value for those rows too.
    ConstantColumns& constants() { return constants_; }
    const ConstantColumns& constants() const { return constants_; }

    const HeldRow& base() const { return base_; }
    bool isSet(int column) const { return set_[static_cast<size_t>(column)] != 0; }
    const std::vector<char>& setColumns() const { return set_; }
    size_t setCount() const { return setCount_; }
    bool everyColumnSet() const;
    const BufferCell& cell(int column) const { return cells_[static_cast<size_t>(column)]; }
    // The cell to set a column's value in; the column counts as set from now on.
    BufferCell& cellToSet(int column) {
        const auto at = static_cast<size_t>(column);
        setCount_ += set_[at] ? 0 : 1;
        set_[at] = true;
        if (constants_.contains(column)) {
            constants_.valueChanged();
        }
        return cells_[at];
    }

    // The column's value as the buffer shows it: the value set, else the base row's.
    HeldValue value(int column) const;
    // The base row with the values set, packed into scratch; valid until scratch changes.
    QByteArrayView packed(QByteArray& scratch) const;
    // The same packed into the arena.
    HeldRow packedInto(RowArena& arena) const;

private:
    RowBuilder& filledBuilder() const;
    void packCell(int column) const;  // into the builder

    HeldRow base_;
    std::vector<BufferCell> cells_;
    std::vector<char> set_;  // bytes, not bits: compared and tested once per field
    size_t setCount_ = 0;    // of set_: asked after every row
    ConstantColumns constants_;
    // The builder keeps the cells of the last row packed: the constants of this version of them
    // are in it already.
    mutable RowBuilder builder_{0};
    mutable quint64 packedConstants_ = 0;
};

}  // namespace kelvara
