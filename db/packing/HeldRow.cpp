/*
 * Reads single cells of a held row in place, following HeldRowFormat.h. findCell uses the row's
 * width byte and the directory entry of the column's group. It then either decodes a nibble of a
 * packed group or steps cell by cell with cellAt. heldCell turns the cell into a HeldValue whose
 * views point into the row. heldIndexKey and heldTextIndexKey derive the integer a locate index
 * files it under.
 */
#include "db/packing/HeldRow.h"

#include <QChar>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "db/packing/HeldRowFormat.h"

namespace kelvara {

using namespace heldRowFormat;

namespace {

// Copies the bytes out, since cells sit at any offset and need not be aligned for T.
template <typename T>
T numberAt(const char* data) {
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

// Reads a length at p, moving p past it.
qsizetype readLength(const char*& p) {
    quint64 length = 0;
    // Seven bits a byte, low first, and a set top bit means more follow: bytes 0xAC 0x02 give 44 +
    // (2 << 7) = 300.
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<quint8>(*p++);
        length |= quint64(byte & 0x7F) << shift;
        if (byte < 0x80) return static_cast<qsizetype>(length);
    }
}

// A cell read in place: its tag, where its value starts, and the length of text or bytes.
struct CellView {
    quint8 tag = 0;
    const char* data = nullptr;
    qsizetype length = 0;
};

// The cell at p; next is set to the cell after it.
CellView cellAt(const char* row, const char* p, const char*& next) {
    CellView view{static_cast<quint8>(*p), p + 1, 0};
    // Small integers are held in the tag, with nothing after it.
    if (view.tag >= kSmallTag) {
        next = view.data;
        return view;
    }
    if (const int bytes = integerBytes(view.tag)) {
        next = view.data + bytes;
        return view;
    }
    switch (static_cast<Cell>(view.tag)) {
        case Cell::Float:
            next = view.data + sizeof(double);
            break;
        case Cell::Utf8Text:
        case Cell::Bytes:
            view.length = readLength(view.data);
            next = view.data + view.length;
            break;
        case Cell::Utf16Text:
            view.length = readLength(view.data);
            // Adds one pad byte when the units would start at an odd offset from the row. Rows
            // start at even addresses, so the QChars are then aligned.
            view.data += (view.data - row) & 1;
            next = view.data + 2 * view.length;
            break;
        default:
            // Tags with nothing after them, such as null or empty text.
            next = view.data;
    }
    return view;
}

// A packed group's cell as the cell it stands for.
CellView packedCell(const char* group, int index) {
    const auto byte = static_cast<quint8>(group[1 + index / 2]);
    // Index 3 reads the high half of group byte 2; index 2 reads the low half of the same byte.
    const int nibble = (byte >> (4 * (index & 1))) & 0xF;
    switch (nibble) {
        case kNibbleEmptyText:
            return {static_cast<quint8>(Cell::EmptyText)};
        case kNibbleNull:
            return {static_cast<quint8>(Cell::Null)};
        default:
            // Nibbles 0 to 13 become the small-integer tag whose value is the nibble itself: 5
            // gives tag 53, which integerOf reads back as 5.
            return {static_cast<quint8>(kSmallTag + (nibble - kSmallMin))};
    }
}

CellView findCell(QByteArrayView row, int column) {
    const char* base = row.constData();
    const int width = base[0];
    // Skips the width byte and the row's size, then one entry per group: with width 2, column 19
    // reads the entry of group 2 at byte 7.
    const char* entry = base + 1 + qsizetype(width) * (1 + column / kGroup);
    const qsizetype offset = width == 1   ? numberAt<quint8>(entry)
                             : width == 2 ? numberAt<quint16>(entry)
                                          : numberAt<quint32>(entry);
    const char* p = base + offset;
    if (static_cast<quint8>(*p) == kPackedGroup) {
        return packedCell(p, column % kGroup);
    }
    const char* next = nullptr;
    // Column 19 steps past cells 16 to 18 before reading its own.
    for (int skip = column % kGroup; skip > 0; --skip) {
        cellAt(base, p, next);
        p = next;
    }
    return cellAt(base, p, next);
}

std::optional<qint64> integerOf(const CellView& cell) {
    if (cell.tag >= kSmallTag) {
        // Tags 32 to 255 stand for -16 to 207.
        return kSmallMin + (cell.tag - kSmallTag);
    }
    switch (cell.tag) {
        case kInt8:
            return numberAt<qint8>(cell.data);
        case kInt16:
            return numberAt<qint16>(cell.data);
        case kInt32:
            return numberAt<qint32>(cell.data);
        case kInt64:
            return numberAt<qint64>(cell.data);
        default:
            return std::nullopt;
    }
}

// Bytes are read unsigned, so one of 0x80 or above is never taken for a digit.
int unitValue(char unit) { return static_cast<unsigned char>(unit); }
int unitValue(QChar unit) { return unit.unicode(); }

// The integer whose decimal text the units are, as QString::number writes it; char or QChar.
template <typename Unit>
std::optional<qint64> integerOfDecimalText(const Unit* units, qsizetype length) {
    const auto digitAt = [units](qsizetype i) { return unitValue(units[i]) - '0'; };
    const bool negative = length > 0 && unitValue(units[0]) == '-';
    const qsizetype first = negative ? 1 : 0;
    const qsizetype digits = length - first;
    // No leading zero, and "-0" is no integer's text.
    if (digits <= 0 || digits > 19 || (digitAt(first) == 0 && (digits > 1 || negative))) {
        return std::nullopt;
    }
    quint64 magnitude = 0;
    for (qsizetype i = first; i < length; ++i) {
        const int digit = digitAt(i);
        if (digit < 0 || digit > 9) return std::nullopt;
        magnitude = magnitude * 10 + quint64(digit);  // 19 digits stay below 2^64
    }
    // A negative text may reach one past INT64_MAX: "-9223372036854775808" gives INT64_MIN, while
    // the same digits without the sign fail.
    const quint64 limit = negative ? quint64(INT64_MAX) + 1 : quint64(INT64_MAX);
    if (magnitude > limit) return std::nullopt;
    // Unsigned negation wraps to the two's-complement bits of the result.
    return negative ? qint64(0 - magnitude) : qint64(magnitude);
}

}  // namespace

HeldValue heldCell(QByteArrayView row, int column) {
    const CellView cell = findCell(row, column);
    HeldValue value;
    if (const auto integer = integerOf(cell)) {
        value.kind = HeldValue::Kind::Integer;
        value.integer = *integer;
        return value;
    }
    switch (static_cast<Cell>(cell.tag)) {
        case Cell::Float:
            value.kind = HeldValue::Kind::Float;
            value.number = numberAt<double>(cell.data);
            break;
        // Empty text comes out as UTF-8 text with an empty view.
        case Cell::EmptyText:
            value.kind = HeldValue::Kind::Utf8Text;
            break;
        case Cell::Utf8Text:
            value.kind = HeldValue::Kind::Utf8Text;
            value.bytes = QByteArrayView(cell.data, cell.length);
            break;
        case Cell::Utf16Text:
            value.kind = HeldValue::Kind::Utf16Text;
            value.text = QStringView(reinterpret_cast<const QChar*>(cell.data), cell.length);
            break;
        case Cell::NullText:
            value.kind = HeldValue::Kind::NullText;
            break;
        case Cell::Bytes:
            value.kind = HeldValue::Kind::Bytes;
            value.bytes = QByteArrayView(cell.data, cell.length);
            break;
        case Cell::NullBytes:
            value.kind = HeldValue::Kind::NullBytes;
            break;
        // A Null cell, or any other tag, leaves the kind Null.
        default:
            break;
    }
    return value;
}

std::optional<qint64> heldIndexKey(QByteArrayView row, int column) {
    // An empty row, a new row not yet posted, has no cells to read.
    if (row.isEmpty()) {
        return std::nullopt;
    }
    const CellView cell = findCell(row, column);
    if (const auto integer = integerOf(cell)) {
        return integer;
    }
    if (cell.tag == static_cast<quint8>(Cell::Float)) {
        const double number = numberAt<double>(cell.data);
        // Only whole, finite values within qint64's range give a key: 3.0 gives 3, while 3.5 and
        // NaN give none.
        if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 9.2e18) {
            return static_cast<qint64>(number);
        }
    }
    return std::nullopt;
}

std::optional<qint64> heldTextIndexKey(QByteArrayView row, int column) {
    if (row.isEmpty()) {
        return std::nullopt;
    }
    const CellView cell = findCell(row, column);
    switch (static_cast<Cell>(cell.tag)) {
        case Cell::Utf8Text:
        // Bytes are read as decimal text too, one byte a digit.
        case Cell::Bytes:
            return integerOfDecimalText(cell.data, cell.length);
        case Cell::Utf16Text:
            return integerOfDecimalText(reinterpret_cast<const QChar*>(cell.data), cell.length);
        default:
            // Numbers, small integers included, fall back to heldIndexKey, as do null and empty
            // text, which get no key there.
            return heldIndexKey(row, column);
    }
}

}  // namespace kelvara
