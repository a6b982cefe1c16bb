#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <vector>

namespace kelvara {

class PackingDataSet;

// Sets the columns of the current packing table's row, usually in the same order for every row.
// Each column is found by its name the first time it is set and by position afterwards, as long
// as the name matches the one set at that position before; a row that sets its columns in
// another order finds them by name again. A missing column fails exactly where setting it by
// name would, with the data set's "Field 'X' not found".
class RowWriter {
public:
    explicit RowWriter(PackingDataSet& table) : table_(table) {}

    // Makes the first row whose keyField equals key current and edits it, or appends a new row.
    // The key field is the same for every row.
    void editOrAppend(QStringView keyField, qint64 key);

    void startRow() { next_ = 0; }
    // Starts a row as startRow() does. On a row after one this writer set in full, the columns
    // take the values that row set, so that only those that differ need setting again: true
    // then, and the columns not set again are passed over with keepUpTo().
    bool startRowAsBefore();
    // Passes over the columns before the one at position in the order they are set, all of them
    // set on the row before.
    void keepUpTo(size_t position) {
        Q_ASSERT(position <= columns_.size());
        next_ = position;
    }
    void setInteger(QStringView name, qint64 value);
    void setFloat(QStringView name, double value);
    void setText(QStringView name, const QString& text);
    void setAnsiText(QStringView name, QByteArrayView codePageText);  // code page 950

private:
    int nextField(QStringView name) {
        if (next_ < columns_.size() && columns_[next_].name == name) {
            return columns_[next_++].index;
        }
        return fieldByName(name);
    }
    // Found by name, and kept at its position for the rows after.
    int fieldByName(QStringView name);

    struct Column {
        QString name;
        int index;
    };

    PackingDataSet& table_;
    int keyField_ = -1;
    std::vector<Column> columns_;  // in the order set
    size_t next_ = 0;
};

}  // namespace kelvara
