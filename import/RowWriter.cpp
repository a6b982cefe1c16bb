/*
 * Locates or appends the keyed row and sets columns through cached field indexes, restoring the
 * table's row identity and dropping kept constants when the writer is destroyed.
 */
#include "import/RowWriter.h"

#include <utility>

#include "db/packing/PackingDataSet.h"

namespace kelvara {

void RowWriter::editOrAppend(QStringView keyField, qint64 key) {
    // Resolved once: later calls reuse the first key field whatever name they pass. It also
    // switches the table to row identity by key, which the destructor undoes.
    if (keyField_ < 0) {
        keyField_ = table_.fieldByName(keyField);
        // Another program may write the rows' other columns meanwhile: the import's columns are
        // stored over them, into a row that still holds the product located.
        table_.setRowIdentity(PackingDataSet::RowIdentity::ByKey, keyField_);
    }
    if (table_.locate(keyField_, key)) {
        table_.edit();
    } else {
        table_.append();
    }
}

RowWriter::~RowWriter() {
    if (constantsKept_) {
        table_.dropConstants();
    }
    if (keyField_ >= 0) table_.setRowIdentity(PackingDataSet::RowIdentity::AsHeld);
}

void RowWriter::keepConstant(const std::vector<int>& fields) {
    table_.keepColumnsConstant(fields);
    constantsKept_ = true;
}

int RowWriter::fieldByName(QStringView name) {
    // The lookup runs before columns_ changes, so a missing column leaves the cached positions as
    // they were.
    Column column{name.toString(), table_.fieldByName(name)};
    if (next_ < columns_.size()) {
        columns_[next_] = std::move(column);
    } else {
        columns_.push_back(std::move(column));
    }
    return columns_[next_++].index;
}

void RowWriter::setInteger(QStringView name, qint64 value) {
    table_.setInteger(nextField(name), value);
}

void RowWriter::setFloat(QStringView name, double value) {
    table_.setFloat(nextField(name), value);
}

void RowWriter::setText(QStringView name, const QString& text) {
    table_.setText(nextField(name), text);
}

void RowWriter::setAnsiText(QStringView name, QByteArrayView codePageText) {
    table_.setAnsiText(nextField(name), codePageText);
}

}  // namespace kelvara
