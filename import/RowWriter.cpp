#include "import/RowWriter.h"

#include "db/PackingDataSet.h"
#include "text/CodePage.h"

namespace kelvara {

void editOrAppend(PackingDataSet& table, QStringView keyField, qint64 key) {
    if (table.locate(keyField, key)) {
        table.edit();
    } else {
        table.append();
    }
}

void RowWriter::set(QStringView name, const QVariant& value) {
    if (next_ == indexes_.size()) {
        indexes_.push_back(table_.fieldByName(name));
    }
    table_.setValue(indexes_[next_++], value);
}

QVariant RowWriter::ansiText(const QByteArray& codePageText) {
    return QVariant(fromAnsi(codePageText));
}

}  // namespace kelvara
