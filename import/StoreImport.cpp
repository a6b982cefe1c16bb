#include "db/ErpQuery.h"
#include "db/PackingDataSet.h"
#include "import/ImportCommand.h"
#include "import/RowWriter.h"
#include "text/IntConv.h"

namespace kelvara {

int importStores(ImportSources& sources) {
    ErpQuery& erp = sources.erp;
    PackingDataSet& table = sources.table;
    erp.close();
    erp.setCommandText(QStringLiteral("SELECT * FROM CUSTOMER "));
    erp.open();

    RowWriter row(table);
    int written = 0;
    const PackingDataSet::PostBatch batch(table);
    for (; !erp.eof(); erp.next()) {
        const std::int32_t storeNumber = strToIntDef(erp.fieldText(u"CUST_ID2"), 0);
        if (storeNumber == 0) {
            continue;
        }
        editOrAppend(table, u"TENPO_CODE", storeNumber);
        row.startRow();
        row.set(u"TENPO_CODE", QVariant(qint64(storeNumber)));
        row.set(u"HAISO_ROOT", QVariant(qint64(99)));
        row.set(u"TENPO_JUN", QVariant(qint64(0)));
        row.set(u"ROSEN_NUMBER", QVariant(qint64(0)));
        row.set(u"FORMAT_NUMBER", QVariant(qint64(1)));
        row.set(u"TENPO_NAME", RowWriter::ansiText(erp.fieldText(u"CUST_NAME")));
        row.set(u"SEISAN_JUN", QVariant(qint64(0)));
        row.set(u"SEISAN_BLOCK", QVariant(qint64(0)));
        table.post();
        ++written;
    }
    return written;
}

}  // namespace kelvara
