#include "db/HeldRow.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "db/RowArena.h"
#include "text/Error.h"

namespace kelvara {

// A held row is one block of bytes, much as SQLite stores a record: its cells one after another
// in column order, each a tag byte and what the tag says follows. Small integers are the tag
// itself; other integers take the fewest bytes that hold them; text and bytes a length (seven
// bits a byte, low first) and their units. Text read from the database keeps its UTF-8, text set
// as UTF-16 its UTF-16 (its units start at an even offset), so that either reads back as it was.
// Cells go in groups of eight; a group whose cells are all small integers, empty text or null
// packs them into half a byte each (see kPackedGroup). A header ahead of the cells gives the
// row's size and a directory, the offset of every group: its first byte is the width in bytes (1, 2
// or 4, the narrowest that holds the size) of the size and the offsets, then come the size and the
// offsets of cells 0, 8, 16... Rows start at even addresses.
enum class HeldCell : quint8 {
    Null,
    EmptyText,
    NullText,
    NullBytes,
    Integer,  // as RowBuilder has it; stored as one of the four below or a small integer
    Float,
    Utf8Text,
    Utf16Text,
    Bytes
};

namespace {

using Cell = HeldCell;

// Tags. Below kSmallTag a tag is a Cell, or one of the integer widths; from it on, a small
// integer.
constexpr quint8 kInt8 = 16;
constexpr quint8 kInt16 = 17;
constexpr quint8 kInt32 = 18;
constexpr quint8 kInt64 = 19;
// A group whose cells are all integers 0 to 13, empty text or null, as most cells of a packing
// table's row are: the tag, then half a byte a cell, low half first (see nibbleOf).
constexpr quint8 kPackedGroup = 20;
constexpr int kNibbleEmptyText = 14;
constexpr int kNibbleNull = 15;
constexpr quint8 kSmallTag = 32;
constexpr qint64 kSmallMin = -16;
constexpr qint64 kSmallMax = kSmallMin + (255 - kSmallTag);
constexpr int kGroup = 8;  // cells per directory entry
constexpr qsizetype kMaxRowBytes = qsizetype(1) << 30;
// Integers are stored in their narrowest width by copying their low bytes.
static_assert(std::endian::native == std::endian::little);

template <typename T>
T numberAt(const char* data) {
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

int integerBytes(quint8 tag) {
    switch (tag) {
        case kInt8:
            return 1;
        case kInt16:
            return 2;
        case kInt32:
            return 4;
        case kInt64:
            return 8;
        default:
            return 0;
    }
}

int lengthBytes(quint64 length) {
    int bytes = 1;
    while (length >= 0x80) {
        length >>= 7;
        ++bytes;
    }
    return bytes;
}

// Reads a length at p, moving p past it.
qsizetype readLength(const char*& p) {
    quint64 length = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<quint8>(*p++);
        length |= quint64(byte & 0x7F) << shift;
        if (byte < 0x80) return static_cast<qsizetype>(length);
    }
}

char* writeLength(char* p, quint64 length) {
    while (length >= 0x80) {
        *p++ = static_cast<char>(0x80 | (length & 0x7F));
        length >>= 7;
    }
    *p++ = static_cast<char>(length);
    return p;
}

int groupsOf(qsizetype columns) { return static_cast<int>((columns + kGroup - 1) / kGroup); }

qsizetype headerSizeOf(qsizetype columns, int width) {
    return 1 + qsizetype(width) * (1 + groupsOf(columns));
}

// Writes value in width bytes at out.
void writeNumber(char* out, qsizetype value, int width) {
    const auto bits = static_cast<quint32>(value);
    std::memcpy(out, &bits, static_cast<size_t>(width));  // little-endian: the low bytes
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
            view.data += (view.data - row) & 1;
            next = view.data + 2 * view.length;
            break;
        default:
            next = view.data;
    }
    return view;
}

// A packed group's cell as the cell it stands for.
CellView packedCell(const char* group, int index) {
    const auto byte = static_cast<quint8>(group[1 + index / 2]);
    const int nibble = (byte >> (4 * (index & 1))) & 0xF;
    switch (nibble) {
        case kNibbleEmptyText:
            return {static_cast<quint8>(Cell::EmptyText)};
        case kNibbleNull:
            return {static_cast<quint8>(Cell::Null)};
        default:
            return {static_cast<quint8>(kSmallTag + (nibble - kSmallMin))};
    }
}

CellView findCell(QByteArrayView row, int column) {
    const char* base = row.constData();
    const int width = base[0];
    const char* entry = base + 1 + qsizetype(width) * (1 + column / kGroup);
    const qsizetype offset = width == 1   ? numberAt<quint8>(entry)
                             : width == 2 ? numberAt<quint16>(entry)
                                          : numberAt<quint32>(entry);
    const char* p = base + offset;
    if (static_cast<quint8>(*p) == kPackedGroup) {
        return packedCell(p, column % kGroup);
    }
    const char* next = nullptr;
    for (int skip = column % kGroup; skip > 0; --skip) {
        cellAt(base, p, next);
        p = next;
    }
    return cellAt(base, p, next);
}

std::optional<qint64> integerOf(const CellView& cell) {
    if (cell.tag >= kSmallTag) {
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

}  // namespace

QVariant HeldValue::toVariant() const {
    switch (kind) {
        case Kind::Integer:
            return QVariant(integer);
        case Kind::Float:
            return QVariant(number);
        case Kind::Utf8Text:
            return QVariant(bytes.isEmpty() ? QStringLiteral("") : QString::fromUtf8(bytes));
        case Kind::Utf16Text:
            return QVariant(text.isEmpty() ? QStringLiteral("") : text.toString());
        case Kind::NullText:
            return QVariant(QString());
        case Kind::Bytes:
            return QVariant(bytes.isEmpty() ? QByteArray("") : bytes.toByteArray());
        case Kind::NullBytes:
            return QVariant(QByteArray());
        case Kind::Null:
            break;
    }
    return {};
}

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
        default:
            break;
    }
    return value;
}

std::optional<qint64> heldIndexKey(QByteArrayView row, int column) {
    if (row.isEmpty()) {
        return std::nullopt;
    }
    const CellView cell = findCell(row, column);
    if (const auto integer = integerOf(cell)) {
        return integer;
    }
    if (cell.tag == static_cast<quint8>(Cell::Float)) {
        const double number = numberAt<double>(cell.data);
        if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 9.2e18) {
            return static_cast<qint64>(number);
        }
    }
    return std::nullopt;
}

RowBuilder::RowBuilder(int columns) : pending_(columns) {}

void RowBuilder::set(int column, HeldCell cell, quint64 number, const void* data,
                     qsizetype length) {
    pending_[column] = Pending{cell, number, data, length};
}

void RowBuilder::setNull(int column) { set(column, Cell::Null); }

void RowBuilder::setInteger(int column, qint64 value) {
    set(column, Cell::Integer, std::bit_cast<quint64>(value));
}

void RowBuilder::setFloat(int column, double value) {
    set(column, Cell::Float, std::bit_cast<quint64>(value));
}

void RowBuilder::setUtf8Text(int column, const char* utf8, qsizetype bytes) {
    set(column, bytes == 0 ? Cell::EmptyText : Cell::Utf8Text, 0, utf8, bytes);
}

void RowBuilder::setUtf16Text(int column, QStringView text) {
    set(column, text.isEmpty() ? Cell::EmptyText : Cell::Utf16Text, 0, text.data(), text.size());
}

void RowBuilder::setNullText(int column) { set(column, Cell::NullText); }

void RowBuilder::setBytes(int column, const char* data, qsizetype size) {
    set(column, Cell::Bytes, 0, data, size);
}

void RowBuilder::setNullBytes(int column) { set(column, Cell::NullBytes); }

void RowBuilder::copyCell(int column, QByteArrayView row) {
    const HeldValue value = heldCell(row, column);
    switch (value.kind) {
        case HeldValue::Kind::Integer:
            setInteger(column, value.integer);
            break;
        case HeldValue::Kind::Float:
            setFloat(column, value.number);
            break;
        case HeldValue::Kind::Utf8Text:
            setUtf8Text(column, value.bytes.data(), value.bytes.size());
            break;
        case HeldValue::Kind::Utf16Text:
            setUtf16Text(column, value.text);
            break;
        case HeldValue::Kind::NullText:
            setNullText(column);
            break;
        case HeldValue::Kind::Bytes:
            setBytes(column, value.bytes.data(), value.bytes.size());
            break;
        case HeldValue::Kind::NullBytes:
            setNullBytes(column);
            break;
        case HeldValue::Kind::Null:
            setNull(column);
            break;
    }
}

void RowBuilder::readColumns(sqlite3_stmt* statement, int firstColumn) {
    for (int i = 0; i < static_cast<int>(pending_.size()); ++i) {
        const int column = i + firstColumn;
        switch (sqlite3_column_type(statement, column)) {
            case SQLITE_INTEGER:
                setInteger(i, sqlite3_column_int64(statement, column));
                break;
            case SQLITE_FLOAT:
                setFloat(i, sqlite3_column_double(statement, column));
                break;
            case SQLITE_TEXT: {
                const auto* text =
                    reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
                if (text) {
                    setUtf8Text(i, text, sqlite3_column_bytes(statement, column));
                } else {
                    setNullText(i);
                }
                break;
            }
            case SQLITE_BLOB: {
                const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, column));
                if (data) {
                    setBytes(i, data, sqlite3_column_bytes(statement, column));
                } else {
                    setNullBytes(i);
                }
                break;
            }
            default:
                setNull(i);
        }
    }
}

namespace {

quint8 integerTag(qint64 value) {
    if (value >= kSmallMin && value <= kSmallMax) {
        return static_cast<quint8>(kSmallTag + (value - kSmallMin));
    }
    if (value >= INT8_MIN && value <= INT8_MAX) return kInt8;
    if (value >= INT16_MIN && value <= INT16_MAX) return kInt16;
    if (value >= INT32_MIN && value <= INT32_MAX) return kInt32;
    return kInt64;
}

// The cell's half byte in a packed group, or -1 when it has none.
int nibbleOf(HeldCell cell, quint64 number) {
    switch (cell) {
        case Cell::Integer: {
            const auto value = std::bit_cast<qint64>(number);
            return value >= 0 && value < kNibbleEmptyText ? static_cast<int>(value) : -1;
        }
        case Cell::EmptyText:
            return kNibbleEmptyText;
        case Cell::Null:
            return kNibbleNull;
        default:
            return -1;
    }
}

}  // namespace

bool RowBuilder::groupPacks(qsizetype first, qsizetype end) const {
    if (1 + (end - first + 1) / 2 >= end - first) {
        return false;  // too few cells to gain from it
    }
    for (qsizetype i = first; i < end; ++i) {
        if (nibbleOf(pending_[i].cell, pending_[i].number) < 0) {
            return false;
        }
    }
    return true;
}

qsizetype RowBuilder::sizeAt(qsizetype headerSize) const {
    qsizetype size = headerSize;
    for (qsizetype first = 0; first < pending_.size(); first += kGroup) {
        const qsizetype end = std::min(first + kGroup, pending_.size());
        if (groupPacks(first, end)) {
            size += 1 + (end - first + 1) / 2;
            continue;
        }
        for (qsizetype i = first; i < end; ++i) {
            size += cellSize(pending_[i], size);
        }
    }
    return size;
}

qsizetype RowBuilder::cellSize(const Pending& entry, qsizetype offset) {
    switch (entry.cell) {
        case Cell::Integer:
            return 1 + integerBytes(integerTag(std::bit_cast<qint64>(entry.number)));
        case Cell::Float:
            return 1 + sizeof(double);
        case Cell::Utf8Text:
        case Cell::Bytes:
            return 1 + lengthBytes(quint64(entry.length)) + entry.length;
        case Cell::Utf16Text: {
            const qsizetype head = 1 + lengthBytes(quint64(entry.length));
            return head + ((offset + head) & 1) + 2 * entry.length;
        }
        default:
            return 1;
    }
}

qsizetype RowBuilder::plannedSize(int& width) const {
    for (width = 1;; width *= 2) {
        const qsizetype size = sizeAt(headerSizeOf(pending_.size(), width));
        if (width == 4 || size <= (qsizetype(1) << (8 * width)) - 1) {
            if (size > kMaxRowBytes) {
                throw Error(QStringLiteral("Row too large"));
            }
            return size;
        }
    }
}

HeldRow RowBuilder::take(RowArena& arena) {
    int width = 0;
    const qsizetype size = plannedSize(width);
    char* out = arena.allocate(size);
    write(out, size, width);
    return HeldRow(out);
}

QByteArrayView RowBuilder::takeInto(QByteArray& scratch) {
    int width = 0;
    const qsizetype size = plannedSize(width);
    scratch.resize(size);
    write(scratch.data(), size, width);
    return QByteArrayView(scratch.constData(), size);
}

void RowBuilder::write(char* out, qsizetype size, int width) const {
    out[0] = static_cast<char>(width);
    writeNumber(out + 1, size, width);
    char* p = out + headerSizeOf(pending_.size(), width);
    for (qsizetype first = 0; first < pending_.size(); first += kGroup) {
        writeNumber(out + 1 + width * (1 + first / kGroup), p - out, width);
        const qsizetype end = std::min(first + kGroup, pending_.size());
        if (groupPacks(first, end)) {
            *p++ = static_cast<char>(kPackedGroup);
            std::memset(p, 0, static_cast<size_t>((end - first + 1) / 2));
            for (qsizetype i = first; i < end; ++i) {
                const int nibble = nibbleOf(pending_[i].cell, pending_[i].number);
                char& byte = p[(i - first) / 2];
                byte = static_cast<char>(byte | nibble << (4 * ((i - first) & 1)));
            }
            p += (end - first + 1) / 2;
            continue;
        }
        for (qsizetype i = first; i < end; ++i) {
            p = writeCell(pending_[i], out, p);
        }
    }
}

char* RowBuilder::writeCell(const Pending& entry, const char* row, char* p) {
    switch (entry.cell) {
        case Cell::Integer: {
            const auto value = std::bit_cast<qint64>(entry.number);
            const quint8 tag = integerTag(value);
            *p++ = static_cast<char>(tag);
            // Little-endian: the low bytes of the value are the narrower integer.
            std::memcpy(p, &value, static_cast<size_t>(integerBytes(tag)));
            return p + integerBytes(tag);
        }
        case Cell::Float:
            *p++ = static_cast<char>(entry.cell);
            std::memcpy(p, &entry.number, sizeof entry.number);
            return p + sizeof entry.number;
        case Cell::Utf8Text:
        case Cell::Bytes:
            *p++ = static_cast<char>(entry.cell);
            p = writeLength(p, quint64(entry.length));
            if (entry.length > 0) {
                std::memcpy(p, entry.data, static_cast<size_t>(entry.length));
            }
            return p + entry.length;
        case Cell::Utf16Text:
            *p++ = static_cast<char>(entry.cell);
            p = writeLength(p, quint64(entry.length));
            if ((p - row) & 1) {
                *p++ = 0;
            }
            std::memcpy(p, entry.data, static_cast<size_t>(2 * entry.length));
            return p + 2 * entry.length;
        default:
            *p++ = static_cast<char>(entry.cell);
            return p;
    }
}

}  // namespace kelvara
