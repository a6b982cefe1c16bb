#include "import/RowWriter.h"

#include "db/PackingDataSet.h"
#include "text/CodePage.h"

namespace kelvara {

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
