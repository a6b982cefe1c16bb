#include "db/packing/EditBuffer.h"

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
    if (cells_.size() != static_cast<size_t>(columns)) {
        cells_.assign(static_cast<size_t>(columns), BufferCell());
        constants_.reset(columns);
        builder_ = RowBuilder(columns);
        builder_.repeatRows();
        packedConstants_ = 0;
    }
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
    if (constants != 0 && packedConstants_ == constants) {
        for (const int column : constants_.perRowColumns()) {
            packCell(column);
        }
        return builder_;
    }
    for (int i = 0; i < static_cast<int>(set_.size()); ++i) {
        packCell(i);
    }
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
