/*
 * Converts values between QVariant, the held-value kinds, row-builder cells and SQLite parameters
 * and columns. Null text and null bytes are kept apart from empty text and empty bytes on the way
 * in and out.
 */
#include "db/packing/ValueKinds.h"

#include <sqlite3.h>

#include <bit>

#include "db/packing/EditBuffer.h"
#include "db/packing/HeldRowFormat.h"

// Every mapping of one kind of value onto another, in one place. A value's kind is
// HeldValue::Kind, which buffer cells share; here it is taken from a QVariant and given back as
// one, made a builder's cell or a statement's parameter, and SQLite's column values become
// builder cells. How a held row's bytes store each kind is its format's (HeldRow.cpp reads them,
// RowBuilder.cpp writes them).
namespace kelvara {

namespace {

// SQLite binds NULL for a null data pointer, so an empty view gets a pointer to a literal and
// binds as empty text or bytes.
const char* dataOrEmpty(QByteArrayView bytes) { return bytes.isEmpty() ? "" : bytes.data(); }

}  // namespace

// All three payloads are cleared first, so a cell that changes kind keeps nothing of its old
// value.
void BufferCell::assign(const QVariant& value) {
    number = 0;
    text = QString();
    bytes = QByteArray();
    // Only these four type ids are taken as values. Any other type, a 32-bit Int or an invalid
    // QVariant included, becomes Null.
    switch (value.typeId()) {
        case QMetaType::LongLong:
            setInteger(value.toLongLong());
            return;
        case QMetaType::Double:
            setFloat(value.toDouble());
            return;
        case QMetaType::QString:
            // The QString is read in place through constData, with no conversion through toString.
            setText(*static_cast<const QString*>(value.constData()));
            return;
        case QMetaType::QByteArray:
            bytes = *static_cast<const QByteArray*>(value.constData());
            // A null QByteArray keeps a kind of its own, so toVariant can give it back as a null
            // QByteArray.
            kind = bytes.isNull() ? Kind::NullBytes : Kind::Bytes;
            return;
        default:
            kind = Kind::Null;
    }
}

QVariant HeldValue::toVariant() const {
    switch (kind) {
        case Kind::Integer:
            return QVariant(integer);
        case Kind::Float:
            return QVariant(number);
        case Kind::Utf8Text:
            // The literal is a non-null empty QString, so empty text stays distinct from NullText,
            // which gives a null QString().
            return QVariant(bytes.isEmpty() ? QStringLiteral("") : QString::fromUtf8(bytes));
        case Kind::Utf16Text:
            return QVariant(text.isEmpty() ? QStringLiteral("") : text.toString());
        case Kind::NullText:
            return QVariant(QString());
        case Kind::Bytes:
            // QByteArray("") is empty but not null, unlike the QByteArray() given for NullBytes.
            return QVariant(bytes.isEmpty() ? QByteArray("") : bytes.toByteArray());
        case Kind::NullBytes:
            return QVariant(QByteArray());
        case Kind::Null:
            break;
    }
    // Null, like any kind not returned above, gives an invalid QVariant.
    return {};
}

void RowBuilder::setValue(int column, const HeldValue& value) {
    switch (value.kind) {
        case HeldValue::Kind::Integer:
            setInteger(column, value.integer);
            break;
        case HeldValue::Kind::Float:
            setFloat(column, value.number);
            break;
        case HeldValue::Kind::Utf8Text:
            // The text goes as a pointer and a length, not as a NUL-terminated string.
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

// Fills the builder's pending_.size() cells from the columns starting at firstColumn. Wherever
// repeats() returns true for a cell, the set call is skipped.
void RowBuilder::readColumns(sqlite3_stmt* statement, int firstColumn, bool utf8Database) {
    using Cell = HeldCell;
    // Each value is fetched once and read through the value interface: the statement's column
    // functions would look the column up again at every call.
    for (int i = 0; i < static_cast<int>(pending_.size()); ++i) {
        sqlite3_value* value = sqlite3_column_value(statement, i + firstColumn);
        switch (sqlite3_value_type(value)) {
            case SQLITE_INTEGER: {
                const qint64 integer = sqlite3_value_int64(value);
                // bit_cast passes the integer's bits unchanged as unsigned, e.g. -1 as
                // 0xFFFFFFFFFFFFFFFF.
                if (!repeats(i, Cell::Integer, std::bit_cast<quint64>(integer))) {
                    setInteger(i, integer);
                }
                break;
            }
            // Floats are set every time, without a repeats() check.
            case SQLITE_FLOAT:
                setFloat(i, sqlite3_value_double(value));
                break;
            case SQLITE_TEXT: {
                // The bytes as stored are the UTF-8 itself; asking for text would have SQLite
                // copy every value only to end it with a NUL.
                const void* text =
                    utf8Database ? sqlite3_value_blob(value) : sqlite3_value_text(value);
                // The size is asked for after the pointer, so it describes the form just returned.
                const int bytes = sqlite3_value_bytes(value);
                // A zero-length value counts as empty text even though its pointer may be null.
                if (bytes == 0) {
                    if (!repeats(i, Cell::EmptyText)) setUtf8Text(i, nullptr, 0);
                } else if (text) {
                    setUtf8Text(i, static_cast<const char*>(text), bytes);
                } else {
                    setNullText(i);
                }
                break;
            }
            case SQLITE_BLOB: {
                const auto* data = static_cast<const char*>(sqlite3_value_blob(value));
                // sqlite3_value_blob returns a null pointer for a zero-length blob, so an empty
                // stored blob is read as NullBytes, which bindHeldValue writes back as an empty
                // blob.
                if (data) {
                    setBytes(i, data, sqlite3_value_bytes(value));
                } else {
                    setNullBytes(i);
                }
                break;
            }
            default:
                // SQLITE_NULL, like any other type code, gives Null.
                if (!repeats(i, Cell::Null)) setNull(i);
        }
    }
}

int bindHeldValue(sqlite3_stmt* statement, int parameter, const HeldValue& value,
                  BoundBytes bytes) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes now; SQLITE_STATIC has it read them in place,
    // so they must stay valid while the parameter holds them.
    const sqlite3_destructor_type lifetime =
        bytes == BoundBytes::Copied ? SQLITE_TRANSIENT : SQLITE_STATIC;
    switch (value.kind) {
        case HeldValue::Kind::Integer:
            return sqlite3_bind_int64(statement, parameter, value.integer);
        case HeldValue::Kind::Float:
            return sqlite3_bind_double(statement, parameter, value.number);
        case HeldValue::Kind::Utf8Text:
            return sqlite3_bind_text64(statement, parameter, dataOrEmpty(value.bytes),
                                       static_cast<sqlite3_uint64>(value.bytes.size()), lifetime,
                                       SQLITE_UTF8);
        case HeldValue::Kind::Utf16Text: {
            // The UTF-8 is a local that is gone once the function returns, so it is always copied,
            // whatever bytes says.
            const QByteArray utf8 = value.text.toUtf8();
            return sqlite3_bind_text64(statement, parameter, dataOrEmpty(utf8),
                                       static_cast<sqlite3_uint64>(utf8.size()), SQLITE_TRANSIENT,
                                       SQLITE_UTF8);
        }
        case HeldValue::Kind::NullText:
            // Stored as empty text, a null text later reads back through readColumns as empty
            // Utf8Text.
            return sqlite3_bind_text64(statement, parameter, "", 0, SQLITE_STATIC, SQLITE_UTF8);
        case HeldValue::Kind::Bytes:
            return sqlite3_bind_blob64(statement, parameter, dataOrEmpty(value.bytes),
                                       static_cast<sqlite3_uint64>(value.bytes.size()), lifetime);
        case HeldValue::Kind::NullBytes:
            return sqlite3_bind_blob64(statement, parameter, "", 0, SQLITE_STATIC);
        case HeldValue::Kind::Null:
            break;
    }
    // Null binds SQL NULL.
    return sqlite3_bind_null(statement, parameter);
}

}  // namespace kelvara
