#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <span>
#include <vector>

#include "import/ImportColumn.h"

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
    // The key field is the same for every row. Its post stores the row's columns set as long as
    // the row still holds the key, whatever else another program changed in it since it was
    // read; one that holds it no longer is not written, and the post fails (WriteRefused).
    void editOrAppend(QStringView keyField, qint64 key);

    // Drops the constants kept by writeRow(); posts check the whole row again.
    ~RowWriter();
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;

    void startRow() { next_ = 0; }
    // Sets the current row's columns, the same list on every row, in its order. The first row
    // sets every one and keeps the constants for the rows after (the data set's ConstantColumns),
    // which set only their own values, each by setPerRow(column).
    template <typename SetPerRow>
    void writeRow(std::span<const ImportColumn> columns, SetPerRow&& setPerRow) {
        startRow();
        if (!constantsKept_) {
            setEveryColumn(columns, setPerRow);
            return;
        }
        for (const size_t position : perRow_) {
            setPerRow(columns[position]);
        }
    }
    void setInteger(QStringView name, qint64 value);
    void setFloat(QStringView name, double value);
    void setText(QStringView name, const QString& text);
    void setAnsiText(QStringView name, QByteArrayView codePageText);  // code page 950

private:
    template <typename SetPerRow>
    void setEveryColumn(std::span<const ImportColumn> columns, SetPerRow& setPerRow) {
        std::vector<int> constants;
        perRow_.clear();
        for (size_t i = 0; i < columns.size(); ++i) {
            const ImportColumn& column = columns[i];
            switch (column.kind) {
                case ImportColumn::Kind::Integer:
                    setInteger(column.name, column.integerValue);
                    constants.push_back(columns_[next_ - 1].index);
                    break;
                case ImportColumn::Kind::Text:
                    setText(column.name, column.textValue.toString());
                    constants.push_back(columns_[next_ - 1].index);
                    break;
                case ImportColumn::Kind::PerRow:
                    setPerRow(column);
                    perRow_.push_back(i);
                    break;
            }
        }
        keepConstant(constants);
    }
    void keepConstant(const std::vector<int>& fields);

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
    bool constantsKept_ = false;
    std::vector<size_t> perRow_;  // positions in the columns of writeRow()
};

}  // namespace kelvara
