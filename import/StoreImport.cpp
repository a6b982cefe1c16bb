/*
 * Upserts each ERP customer whose CUST_ID2 reads as a non-zero integer into the packing shop table
 * keyed by TENPO_CODE. It writes the store number, the customer name and six constants through a
 * RowWriter, with all posts inside one PostBatch.
 */
#include "db/erp/ErpQuery.h"
#include "db/packing/PackingDataSet.h"
#include "import/ErpQueries.h"
#include "import/ImportCommand.h"
#include "import/RowWriter.h"
#include "text/IntConv.h"

namespace kelvara {

namespace {

// The values of a store row's own.
enum StoreValue { StoreNumber, StoreName };

// Every column of a store row, in the order they are set.
constexpr ImportColumn kStoreColumns[] = {
    ImportColumn::perRow(u"TENPO_CODE", StoreNumber),
    ImportColumn::integer(u"HAISO_ROOT", 99),
    ImportColumn::integer(u"TENPO_JUN", 0),
    ImportColumn::integer(u"ROSEN_NUMBER", 0),
    ImportColumn::integer(u"FORMAT_NUMBER", 1),
    ImportColumn::perRow(u"TENPO_NAME", StoreName),
    ImportColumn::integer(u"SEISAN_JUN", 0),
    ImportColumn::integer(u"SEISAN_BLOCK", 0),
};

}  // namespace

std::span<const ImportColumn> storeColumns() { return kStoreColumns; }

int importStores(ImportSources& sources) {
    ErpQuery& erp = sources.erp;
    PackingDataSet& table = sources.table;
    erp.close();
    erp.setCommandText(kStoreQuery);
    erp.open();

    RowWriter row(table);
    int written = 0;
    const PackingDataSet::PostBatch batch(table);
    for (; !erp.eof(); erp.next()) {
        // A CUST_ID2 that is not a number, or is zero, reads as 0, and that customer is skipped
        // without a post.
        const std::int32_t storeNumber = strToIntDef(erp.fieldBytes(u"CUST_ID2"), 0);
        if (storeNumber == 0) {
            continue;
        }
        row.editOrAppend(u"TENPO_CODE", storeNumber);
        row.writeRow(kStoreColumns, [&](const ImportColumn& column) {
            switch (column.tag) {
                case StoreNumber:
                    row.setInteger(column.name, storeNumber);
                    break;
                case StoreName:
                    // Read on every row because TENPO_NAME is a per-row column; it is stored as
                    // code page 950 text.
                    row.setAnsiText(column.name, erp.fieldText(u"CUST_NAME"));
                    break;
            }
        });
        table.post();
        ++written;
    }
    return written;
}

}  // namespace kelvara
