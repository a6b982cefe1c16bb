/*
 * Fills the edit buffer's row. begin resets the set columns to the constant ones, cells are set
 * through cellToSet, and packing writes each column into a reused RowBuilder as the set cell, the
 * base row's cell or null. The builder keeps the last row packed, so while the constants' version
 * matches the one last packed, only the per-row columns are packed again.
 */
#include "db/packing/EditBuffer.h"

#include <bit>
#include <utility>

namespace kelvara {

void BufferCell::setFloat(double value) {
    kind = Kind::Float;
    // The double is kept as its bits in number, and held() reads them back the same way.
    number = std::bit_cast<quint64>(value);
}

void BufferCell::setText(const QString& value) {
    text = value;
    // A null QString becomes NullText, while an empty one is still Utf16Text.
    kind = text.isNull() ? Kind::NullText : Kind::Utf16Text;
}

void EditBuffer::begin(int columns, HeldRow base) {
    base_ = std::move(base);
    // Cells, constants and builder are rebuilt only when the column count changes; otherwise they
    // carry over, which keeps the constants' values.
    if (cells_.size() != static_cast<size_t>(columns)) {
        cells_.assign(static_cast<size_t>(columns), BufferCell());
        constants_.reset(columns);
        builder_ = RowBuilder(columns);
        builder_.repeatRows();
        packedConstants_ = 0;
    }
    // The constants count as set from the start of each row.
    set_ = constants_.mask();
    setCount_ = constants_.count();
}

bool EditBuffer::everyColumnSet() const { return setCount_ == set_.size(); }

HeldValue EditBuffer::value(int column) const {
    if (isSet(column)) {
        return cell(column).held();
    }
    return base_.isEmpty() ? HeldValue() : heldCell(base_, column);
}

QByteArrayView EditBuffer::packed(QByteArray& scratch) const {
    return filledBuilder().takeInto(scratch);
}

HeldRow EditBuffer::packedInto(RowArena& arena) const { return filledBuilder().take(arena); }

RowBuilder& EditBuffer::filledBuilder() const {
    // The builder holds the cells of the row packed before, the constants among them.
    const quint64 constants = constants_.version();
    // Version 0 means there are no constants, so every column is packed.
    if (constants != 0 && packedConstants_ == constants) {
        for (const int column : constants_.perRowColumns()) {
            packCell(column);
        }
        return builder_;
    }
    for (int i = 0; i < static_cast<int>(set_.size()); ++i) {
        packCell(i);
    }
    // The version is recorded so the next row packs only its per-row columns.
    packedConstants_ = constants;
    return builder_;
}

void EditBuffer::packCell(int column) const {
    RowBuilder& builder = builder_;
    if (!isSet(column)) {
        if (base_.isEmpty()) {
            builder.setNull(column);
        } else {
            builder.copyCell(column, base_);
        }
        return;
    }
    builder.setValue(column, cell(column).held());
}

}  // namespace kelvara
