#pragma once

#include <QByteArray>
#include <QStringView>
#include <QVariant>
#include <vector>

namespace kelvara {

class PackingDataSet;

// Makes the first row whose keyField equals key current and edits it, or appends a new row.
void editOrAppend(PackingDataSet& table, QStringView keyField, qint64 key);

// Sets the columns of the current packing table's row, in the same order for every row. Each
// column is found by its name the first time it is set and by position afterwards, so a
// missing column fails exactly where setting it by name would, with the data set's
// "Field 'X' not found".
class RowWriter {
public:
    explicit RowWriter(PackingDataSet& table) : table_(table) {}

    void startRow() { next_ = 0; }
    void set(QStringView name, const QVariant& value);

    // The value setAnsiText gives: code page 950 bytes as text.
    static QVariant ansiText(const QByteArray& codePageText);

private:
    PackingDataSet& table_;
    std::vector<int> indexes_;
    size_t next_ = 0;
};

}  // namespace kelvara
