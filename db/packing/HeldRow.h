#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>
#include <QVarLengthArray>
#include <QVariant>
#include <cstring>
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

    // As value() gives it: null, qint64, double, QString or QByteArray (ValueKinds.cpp, with
    // every other mapping of value kinds).
    QVariant toVariant() const;
};

// One row of a packing table as the data set holds it: every cell of the row packed into one
// block of bytes (the format is in HeldRowFormat.h), which the row points to and does not own; the
// block knows its own size, so that a million held rows cost a pointer each. An empty row is a
// new row not yet posted.
class HeldRow {
public:
    HeldRow() = default;
    // The row over a packed block that stays where it is (in a RowArena) while the row is used.
    explicit HeldRow(const char* packed) : data_(packed) {}

    bool isEmpty() const { return data_ == nullptr; }
    void clear() { data_ = nullptr; }
    const char* constData() const { return data_; }
    qsizetype size() const {
        if (!data_) return 0;
        // The first byte is the width of the size after it.
        switch (data_[0]) {
            case 1:
                return static_cast<quint8>(data_[1]);
            case 2: {
                quint16 size;
                std::memcpy(&size, data_ + 1, sizeof size);
                return size;
            }
            default: {
                quint32 size;
                std::memcpy(&size, data_ + 1, sizeof size);
                return size;
            }
        }
    }
    operator QByteArrayView() const { return {data_, size()}; }

private:
    const char* data_ = nullptr;
};

// The column's value of a held row, read in place.
HeldValue heldCell(QByteArrayView row, int column);

// The key a locate index files the column's value under: integral numbers only.
std::optional<qint64> heldIndexKey(QByteArrayView row, int column);
// The same for a column of text or bytes, where a locate by an integer compares the integer's
// decimal text: text or bytes that are exactly the decimal text of an integer ("100001", "-7";
// not "0100001", " 7" or "+7") file under that integer; numbers as heldIndexKey files them.
std::optional<qint64> heldTextIndexKey(QByteArrayView row, int column);

// Packs the cells of one row, set in any order, into a held row. Text and bytes are read when
// the row is taken, so they must stay valid until then.
class RowBuilder {
public:
    explicit RowBuilder(int columns);

    // For rows that mostly repeat the row before: the builder keeps each cell as the last row
    // taken had it, so that only the cells that differ need setting for the next row, and a group
    // of cells none of which was set since is copied from the last row's bytes, not packed anew.
    // Cells not set again keep their text and bytes where they were: those must stay valid.
    void repeatRows() { repeatRows_ = true; }

    void setNull(int column);
    void setInteger(int column, qint64 value);
    void setFloat(int column, double value);
    void setUtf8Text(int column, const char* utf8, qsizetype bytes);
    void setUtf16Text(int column, QStringView text);
    void setNullText(int column);
    void setBytes(int column, const char* data, qsizetype size);
    void setNullBytes(int column);
    void setValue(int column, const HeldValue& value);  // of any kind (ValueKinds.cpp)
    void copyCell(int column, QByteArrayView row);      // the column's cell of another held row
    // The statement's current row, from its column firstColumn on, one cell a column. In a
    // database that stores its text as UTF-8 (utf8Database) text is read as stored
    // (ValueKinds.cpp).
    void readColumns(sqlite3_stmt* statement, int firstColumn, bool utf8Database);

    // The row packed into the arena; the builder is ready for the next one.
    HeldRow take(RowArena& arena);
    // The row packed into scratch, which keeps its memory from row to row.
    QByteArrayView takeInto(QByteArray& scratch);

private:
    struct Pending {
        HeldCell cell{};
        quint64 number = 0;  // an integer's or a double's bits
        const void* data = nullptr;
        qsizetype length = 0;   // bytes, or UTF-16 units
        bool changed = true;    // set since the last row was taken
        qint32 lastOffset = 0;  // in its group of the last row, when the group knows its cells
    };
    // A directory group of cells as planned for the row being taken.
    struct Group {
        bool changed = true;      // a cell was set since the last row was taken
        bool packs = false;       // into half bytes
        bool utf16 = false;       // its size depends on where it starts: UTF-16 is aligned
        bool cellsKnown = false;  // where each cell of the last row's group is: lastOffset
        qsizetype bytes = 0;      // without UTF-16
        qsizetype lastStart = 0;  // in the last row taken
        qsizetype lastBytes = 0;
    };
    // Writes the changed group's cells at p, copying those not set since from the last row.
    char* writeGroup(Group& group, qsizetype first, qsizetype end, const char* row, char* p);
    void planGroups();
    void set(int column, HeldCell cell, quint64 number = 0, const void* data = nullptr,
             qsizetype length = 0);
    // With repeatRows(): the column's cell, one that points to no text or bytes, is the one
    // the last row had, and need not be set again.
    bool repeats(int column, HeldCell cell, quint64 number = 0) const;
    // Whether the cells from first to end go into a packed group.
    bool groupPacks(qsizetype first, qsizetype end) const;
    // A cell's bytes when it starts at offset in the row.
    static qsizetype cellSize(const Pending& entry, qsizetype offset);
    qsizetype sizeAt(qsizetype headerSize) const;  // the row's, its cells after headerSize
    qsizetype plannedSize(int& width);             // width: of the size and the offsets, in bytes
    void write(char* out, qsizetype size, int width);
    // Writes the cell at p, in the row starting at row; returns where the next one goes.
    static char* writeCell(const Pending& entry, const char* row, char* p);

    QVarLengthArray<Pending, 256> pending_;  // no allocation for most tables
    QVarLengthArray<Group, 32> groups_;
    bool repeatRows_ = false;
    QByteArray lastRow_;  // with repeatRows(): the bytes of the last row taken
};

}  // namespace kelvara

Q_DECLARE_TYPEINFO(kelvara::HeldRow, Q_PRIMITIVE_TYPE);
