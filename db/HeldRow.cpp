#include "db/HeldRow.h"

#include <sqlite3.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "db/RowArena.h"
#include "text/Error.h"

namespace kelvara {

// A held row is one block: a 4-byte word per column, then the values that do not fit in their
// word, each at a 4-byte aligned offset. A word's low four bits say what the cell holds; the
// rest is either a small integer itself or the offset of the value in 4-byte units. Wide
// numbers take 8 bytes there; text and bytes a 4-byte length (SQLite holds none longer than
// 2^31 bytes) followed by their units. Text read from the database keeps its UTF-8, text set
// through the buffer its UTF-16, so that either reads back as it was.
enum class HeldCell : quint8 {
    Null,
    SmallInteger,
    Integer,
    Float,
    EmptyText,
    Utf8Text,
    Utf16Text,
    NullText,
    Bytes,
    NullBytes
};

namespace {

using Cell = HeldCell;

constexpr int kCellBits = 4;
constexpr qint64 kSmallMin = -(qint64(1) << (31 - kCellBits));
constexpr qint64 kSmallMax = (qint64(1) << (31 - kCellBits)) - 1;
constexpr qsizetype kMaxRowBytes = qsizetype(4) << (32 - kCellBits);

bool hasLength(Cell cell) {
    return cell == Cell::Utf8Text || cell == Cell::Utf16Text || cell == Cell::Bytes;
}

quint32 wordAt(QByteArrayView row, int column) {
    quint32 word;
    std::memcpy(&word, row.constData() + 4 * static_cast<qsizetype>(column), sizeof word);
    return word;
}

Cell cellOf(quint32 word) { return static_cast<Cell>(word & ((1u << kCellBits) - 1)); }

const char* dataOf(QByteArrayView row, quint32 word) {
    return row.constData() + 4 * static_cast<qsizetype>(word >> kCellBits);
}

qint64 smallIntegerOf(quint32 word) { return static_cast<qint32>(word) >> kCellBits; }

template <typename T>
T numberAt(const char* data) {
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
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
    const quint32 word = wordAt(row, column);
    const char* data = dataOf(row, word);
    const auto length = [data] { return qsizetype(numberAt<quint32>(data)); };
    const char* units = data + sizeof(quint32);
    HeldValue value;
    switch (cellOf(word)) {
        case Cell::SmallInteger:
            value.kind = HeldValue::Kind::Integer;
            value.integer = smallIntegerOf(word);
            break;
        case Cell::Integer:
            value.kind = HeldValue::Kind::Integer;
            value.integer = numberAt<qint64>(data);
            break;
        case Cell::Float:
            value.kind = HeldValue::Kind::Float;
            value.number = numberAt<double>(data);
            break;
        case Cell::EmptyText:
            value.kind = HeldValue::Kind::Utf8Text;
            break;
        case Cell::Utf8Text:
            value.kind = HeldValue::Kind::Utf8Text;
            value.bytes = QByteArrayView(units, length());
            break;
        case Cell::Utf16Text:
            value.kind = HeldValue::Kind::Utf16Text;
            value.text = QStringView(reinterpret_cast<const QChar*>(units), length());
            break;
        case Cell::NullText:
            value.kind = HeldValue::Kind::NullText;
            break;
        case Cell::Bytes:
            value.kind = HeldValue::Kind::Bytes;
            value.bytes = QByteArrayView(units, length());
            break;
        case Cell::NullBytes:
            value.kind = HeldValue::Kind::NullBytes;
            break;
        case Cell::Null:
            break;
    }
    return value;
}

std::optional<qint64> heldIndexKey(QByteArrayView row, int column) {
    if (row.isEmpty()) {
        return std::nullopt;
    }
    const quint32 word = wordAt(row, column);
    switch (cellOf(word)) {
        case Cell::SmallInteger:
            return smallIntegerOf(word);
        case Cell::Integer:
            return numberAt<qint64>(dataOf(row, word));
        case Cell::Float: {
            const double number = numberAt<double>(dataOf(row, word));
            if (std::isfinite(number) && number == std::trunc(number) &&
                std::fabs(number) < 9.2e18) {
                return static_cast<qint64>(number);
            }
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

RowBuilder::RowBuilder(int columns)
    : pending_(columns), headerSize_(4 * qsizetype(columns)), size_(headerSize_) {}

void RowBuilder::setNull(int column) { setInline(column, Cell::Null, 0); }

void RowBuilder::setInteger(int column, qint64 value) {
    if (value >= kSmallMin && value <= kSmallMax) {
        setInline(column, Cell::SmallInteger, static_cast<quint32>(value));
    } else {
        setWide(column, Cell::Integer, std::bit_cast<quint64>(value));
    }
}

void RowBuilder::setFloat(int column, double value) {
    setWide(column, Cell::Float, std::bit_cast<quint64>(value));
}

void RowBuilder::setUtf8Text(int column, const char* utf8, qsizetype bytes) {
    setData(column, Cell::Utf8Text, utf8, bytes);
}

void RowBuilder::setUtf16Text(int column, QStringView text) {
    setData(column, Cell::Utf16Text, text.data(), text.size());
}

void RowBuilder::setNullText(int column) { setInline(column, Cell::NullText, 0); }

void RowBuilder::setBytes(int column, const char* data, qsizetype size) {
    setData(column, Cell::Bytes, data, size);
}

void RowBuilder::setNullBytes(int column) { setInline(column, Cell::NullBytes, 0); }

// length counts bytes, or UTF-16 units for Utf16Text
void RowBuilder::setData(int column, Cell cell, const void* data, qsizetype length) {
    if (length == 0 && (cell == Cell::Utf8Text || cell == Cell::Utf16Text)) {
        setInline(column, Cell::EmptyText, 0);
        return;
    }
    const qsizetype bytes = length * (cell == Cell::Utf16Text ? 2 : 1);
    Pending& entry = place(column, cell, qsizetype(sizeof(quint32)) + bytes);
    entry.data = data;
    entry.length = static_cast<quint32>(length);
    entry.bytes = bytes;
}

void RowBuilder::copyCell(int column, QByteArrayView row) {
    const quint32 word = wordAt(row, column);
    const Cell cell = cellOf(word);
    const char* data = dataOf(row, word);
    if (hasLength(cell)) {
        setData(column, cell, data + sizeof(quint32), numberAt<quint32>(data));
    } else if (cell == Cell::Integer || cell == Cell::Float) {
        setWide(column, cell, numberAt<quint64>(data));
    } else {
        pending_[column] = Pending{word};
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

HeldRow RowBuilder::take(RowArena& arena) {
    char* out = arena.allocate(checkedSize());
    return RowArena::held(out, write(out));
}

QByteArrayView RowBuilder::takeInto(QByteArray& scratch) {
    scratch.resize(checkedSize());
    return QByteArrayView(scratch.constData(), write(scratch.data()));
}

qsizetype RowBuilder::checkedSize() {
    if (size_ > kMaxRowBytes) {
        size_ = headerSize_;
        throw Error(QStringLiteral("Row too large"));
    }
    return size_;
}

// Returns the row's size.
qsizetype RowBuilder::write(char* out) {
    for (qsizetype i = 0; i < pending_.size(); ++i) {
        const Pending& entry = pending_[i];
        std::memcpy(out + 4 * i, &entry.word, sizeof entry.word);
        const Cell cell = cellOf(entry.word);
        char* data = out + 4 * qsizetype(entry.word >> kCellBits);
        if (cell == Cell::Integer || cell == Cell::Float) {
            std::memcpy(data, &entry.wide, sizeof entry.wide);
        } else if (hasLength(cell)) {
            std::memcpy(data, &entry.length, sizeof entry.length);
            if (entry.bytes > 0) {
                std::memcpy(data + sizeof entry.length, entry.data,
                            static_cast<size_t>(entry.bytes));
            }
        }
    }
    // The padding before each aligned value stays as it came: nothing ever reads it.
    return std::exchange(size_, headerSize_);
}

void RowBuilder::setInline(int column, Cell cell, quint32 value) {
    pending_[column] = Pending{(value << kCellBits) | static_cast<quint32>(cell)};
}

void RowBuilder::setWide(int column, Cell cell, quint64 value) {
    place(column, cell, sizeof value).wide = value;
}

// Reserves bytes at the next aligned offset for the column's value.
RowBuilder::Pending& RowBuilder::place(int column, Cell cell, qsizetype bytes) {
    const qsizetype offset = size_;
    size_ += (bytes + 3) / 4 * 4;
    // An offset past the word's range is refused by take() before it is used.
    Pending& entry = pending_[column];
    entry = Pending{(static_cast<quint32>(offset / 4) << kCellBits) | static_cast<quint32>(cell)};
    return entry;
}

}  // namespace kelvara
