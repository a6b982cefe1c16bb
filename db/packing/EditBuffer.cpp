#include "db/packing/EditBuffer.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace kelvara {

void BufferCell::assign(const QVariant& value) {
    number = 0;
    text = QString();
    bytes = QByteArray();
    switch (value.typeId()) {
        case QMetaType::LongLong:
            setInteger(value.toLongLong());
            return;
        case QMetaType::Double:
            setFloat(value.toDouble());
            return;
        case QMetaType::QString:
            setText(*static_cast<const QString*>(value.constData()));
            return;
        case QMetaType::QByteArray:
            bytes = *static_cast<const QByteArray*>(value.constData());
            kind = bytes.isNull() ? Kind::NullBytes : Kind::Bytes;
            return;
        default:
            kind = Kind::Null;
    }
}

void BufferCell::setFloat(double value) {
    kind = Kind::Float;
    number = std::bit_cast<quint64>(value);
}

void BufferCell::setText(const QString& value) {
    text = value;
    kind = text.isNull() ? Kind::NullText : Kind::Text;
}

HeldValue BufferCell::held() const {
    HeldValue value;
    switch (kind) {
        case Kind::Integer:
            value.kind = HeldValue::Kind::Integer;
            value.integer = std::bit_cast<qint64>(number);
            break;
        case Kind::Float:
            value.kind = HeldValue::Kind::Float;
            value.number = std::bit_cast<double>(number);
            break;
        case Kind::Text:
            value.kind = HeldValue::Kind::Utf16Text;
            value.text = text;
            break;
        case Kind::Utf8Text:
            value.kind = HeldValue::Kind::Utf8Text;
            value.bytes = bytes;
            break;
        case Kind::NullText:
            value.kind = HeldValue::Kind::NullText;
            break;
        case Kind::Bytes:
            value.kind = HeldValue::Kind::Bytes;
            value.bytes = bytes;
            break;
        case Kind::NullBytes:
            value.kind = HeldValue::Kind::NullBytes;
            break;
        case Kind::Null:
            break;
    }
    return value;
}

void EditBuffer::begin(int columns, HeldRow base) {
    base_ = std::move(base);
    // Only cells set are ever read: the others keep what the row before set, which the next
    // row usually sets again.
    if (cells_.size() != static_cast<size_t>(columns)) {
        cells_.resize(static_cast<size_t>(columns));
        builder_ = RowBuilder(columns);
        builder_.repeatRows();
        setSincePacked_.resize(static_cast<size_t>(columns));
        markAllSincePacked(true);
        builderHoldsWholeRow_ = false;
    }
    setBefore_.swap(set_);
    setBeforeCount_ = setCount_;
    set_.assign(static_cast<size_t>(columns), false);
    setCount_ = 0;
}

bool EditBuffer::setAsBefore() {
    if (setBefore_.size() != set_.size() || setCount_ > 0 || setBeforeCount_ == 0) {
        return false;
    }
    set_ = setBefore_;
    setCount_ = setBeforeCount_;
    return true;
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

void EditBuffer::markAllSincePacked(bool set) const {
    std::fill(setSincePacked_.begin(), setSincePacked_.end(), set);
    setSincePackedList_.clear();
    if (set) {
        for (int i = 0; i < static_cast<int>(setSincePacked_.size()); ++i) {
            setSincePackedList_.push_back(i);
        }
    }
}

RowBuilder& EditBuffer::filledBuilder() const {
    // A row of every cell set after one: the builder has the cells not set since as they are.
    const bool wholeRow = everyColumnSet();
    const bool onlySetSince = wholeRow && builderHoldsWholeRow_;
    builderHoldsWholeRow_ = wholeRow;
    if (onlySetSince) {
        for (const int column : setSincePackedList_) {
            setSincePacked_[static_cast<size_t>(column)] = false;
            packCell(column);
        }
        setSincePackedList_.clear();
    } else {
        for (int i = 0; i < static_cast<int>(set_.size()); ++i) {
            packCell(i);
        }
        markAllSincePacked(false);
    }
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
    const BufferCell& set = cell(column);
    switch (set.kind) {
        case BufferCell::Kind::Integer:
            builder.setInteger(column, std::bit_cast<qint64>(set.number));
            break;
        case BufferCell::Kind::Float:
            builder.setFloat(column, std::bit_cast<double>(set.number));
            break;
        case BufferCell::Kind::Text:
            builder.setUtf16Text(column, set.text);
            break;
        case BufferCell::Kind::Utf8Text:
            builder.setUtf8Text(column, set.bytes.constData(), set.bytes.size());
            break;
        case BufferCell::Kind::NullText:
            builder.setNullText(column);
            break;
        case BufferCell::Kind::Bytes:
            builder.setBytes(column, set.bytes.constData(), set.bytes.size());
            break;
        case BufferCell::Kind::NullBytes:
            builder.setNullBytes(column);
            break;
        case BufferCell::Kind::Null:
            builder.setNull(column);
            break;
    }
}

}  // namespace kelvara
