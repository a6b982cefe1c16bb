#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>
#include <QVarLengthArray>
#include <QVariant>
#include <optional>

struct sqlite3_stmt;

namespace kelvara {

class RowArena;
enum class HeldCell : quint8;  // what a cell of a held row holds, as RowBuilder has it

// A value as the data set holds it, read in place: the views are valid until the row or the edit
// buffer changes. Text read from the database is UTF-8, text set through the buffer UTF-16.
struct HeldValue {
    enum class Kind { Null, Integer, Float, Utf8Text, Utf16Text, NullText, Bytes, NullBytes };
    Kind kind = Kind::Null;
    qint64 integer = 0;
    double number = 0;
    QByteArrayView bytes;  // of Utf8Text and Bytes
    QStringView text;      // of Utf16Text

    // As value() gives it: null, qint64, double, QString or QByteArray.
    QVariant toVariant() const;
};

// One row of a packing table as the data set holds it: every cell of the row packed into one
// block of bytes (the format is in HeldRow.cpp). An empty block is a new row not yet posted.
using HeldRow = QByteArray;

// The column's value of a held row, read in place.
HeldValue heldCell(QByteArrayView row, int column);

// The key a locate index files the column's value under: integral numbers only.
std::optional<qint64> heldIndexKey(QByteArrayView row, int column);

// Packs the cells of one row, set in any order, into a held row. Text and bytes are read when
// the row is taken, so they must stay valid until then.
class RowBuilder {
public:
    explicit RowBuilder(int columns);

    void setNull(int column);
    void setInteger(int column, qint64 value);
    void setFloat(int column, double value);
    void setUtf8Text(int column, const char* utf8, qsizetype bytes);
    void setUtf16Text(int column, QStringView text);
    void setNullText(int column);
    void setBytes(int column, const char* data, qsizetype size);
    void setNullBytes(int column);
    void copyCell(int column, QByteArrayView row);  // the column's cell of another held row
    // The statement's current row, from its column firstColumn on, one cell a column.
    void readColumns(sqlite3_stmt* statement, int firstColumn);

    // The row packed into the arena; the builder is ready for the next one.
    HeldRow take(RowArena& arena);
    // The row packed into scratch, which keeps its memory from row to row.
    QByteArrayView takeInto(QByteArray& scratch);

private:
    struct Pending {
        HeldCell cell{};
        quint64 number = 0;  // an integer's or a double's bits
        const void* data = nullptr;
        qsizetype length = 0;  // bytes, or UTF-16 units
    };
    void set(int column, HeldCell cell, quint64 number = 0, const void* data = nullptr,
             qsizetype length = 0);
    qsizetype sizeAt(qsizetype headerSize) const;  // the row's, its cells after headerSize
    qsizetype plannedSize(bool& wide) const;       // wide: the directory's offsets take 4 bytes
    void write(char* out, bool wide) const;

    QVarLengthArray<Pending, 256> pending_;  // no allocation for most tables
};

}  // namespace kelvara
