#include "db/erp/ErpQuery.h"
#include "db/packing/PackingDataSet.h"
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
        const std::int32_t storeNumber = strToIntDef(erp.fieldBytes(u"CUST_ID2"), 0);
        if (storeNumber == 0) {
            continue;
        }
        row.editOrAppend(u"TENPO_CODE", storeNumber);
        row.startRow();
        row.setInteger(u"TENPO_CODE", storeNumber);
        row.setInteger(u"HAISO_ROOT", 99);
        row.setInteger(u"TENPO_JUN", 0);
        row.setInteger(u"ROSEN_NUMBER", 0);
        row.setInteger(u"FORMAT_NUMBER", 1);
        row.setAnsiText(u"TENPO_NAME", erp.fieldText(u"CUST_NAME"));
        row.setInteger(u"SEISAN_JUN", 0);
        row.setInteger(u"SEISAN_BLOCK", 0);
        table.post();
        ++written;
    }
    return written;
}

}  // namespace kelvara
