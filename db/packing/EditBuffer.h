#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVariant>
#include <vector>

#include "db/packing/HeldRow.h"

namespace kelvara {

// One field's value set in the edit buffer, already of its column's type: a number, or the text
// or bytes value.
struct BufferCell {
    enum class Kind : quint8 { Null, Integer, Float, Text, Utf8Text, NullText, Bytes, NullBytes };
    Kind kind = Kind::Null;
    quint64 number = 0;  // an integer's or a double's bits
    QString text;
    QByteArray bytes;  // of Bytes, and the UTF-8 of Utf8Text

    void assign(const QVariant& value);  // null, qint64, double, QString or QByteArray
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
    HeldValue held() const;
};

// The edit or insert buffer of the current row: the values set, over the held row they were
// set on.
class EditBuffer {
public:
    // Starts over on base, the held row edited (empty for a new row), for a row of columns.
    void begin(int columns, HeldRow base);
    // Right after begin(), sets every column the edit before it set, to the value set there;
    // false, setting nothing, when there was no edit before of as many columns.
    bool setAsBefore();
    // Lets go of the row edited; the cells keep their values, for setAsBefore() after begin().
    void end() { base_.clear(); }

    const HeldRow& base() const { return base_; }
    bool isSet(int column) const { return set_[static_cast<size_t>(column)] != 0; }
    const std::vector<char>& setColumns() const { return set_; }
    // Whether the column was set since the buffer was last packed; a cell not set since holds
    // the value it held then.
    bool setSincePacked(int column) const {
        return setSincePacked_[static_cast<size_t>(column)] != 0;
    }
    // The same columns in a list, in the order they were first set since: a row that sets few
    // of many columns walks these alone.
    const std::vector<int>& columnsSetSincePacked() const { return setSincePackedList_; }
    bool everyColumnSet() const;
    const BufferCell& cell(int column) const { return cells_[static_cast<size_t>(column)]; }
    // The cell to set a column's value in; the column counts as set from now on.
    BufferCell& cellToSet(int column) {
        char& set = set_[static_cast<size_t>(column)];
        setCount_ += set ? 0 : 1;
        set = true;
        char& setSince = setSincePacked_[static_cast<size_t>(column)];
        if (!setSince) {
            setSince = true;
            setSincePackedList_.push_back(column);
        }
        return cells_[static_cast<size_t>(column)];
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
    void markAllSincePacked(bool set) const;

    HeldRow base_;
    std::vector<BufferCell> cells_;
    std::vector<char> set_;        // bytes, not bits: compared and tested once per field
    std::vector<char> setBefore_;  // of the edit before, whose values the cells still hold
    size_t setCount_ = 0;          // of set_, and of setBefore_: asked after every row
    size_t setBeforeCount_ = 0;
    // The builder holds the last row packed from the cells; those set since then are marked.
    mutable RowBuilder builder_{0};
    mutable std::vector<char> setSincePacked_;
    mutable std::vector<int> setSincePackedList_;  // the columns marked in setSincePacked_
    mutable bool builderHoldsWholeRow_ = false;    // every cell of the last row packed was set
};

}  // namespace kelvara
