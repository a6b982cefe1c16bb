#include <QDateTime>

#include "db/ErpQuery.h"
#include "db/PackingDataSet.h"
#include "import/ImportCommand.h"
#include "import/RowWriter.h"
#include "text/Clock.h"
#include "text/CodePage.h"
#include "text/IntConv.h"

namespace kelvara {

namespace {

// The date goes as a bound text parameter; the server converts it for the DATE comparison.
const QString kOrderQuery = QStringLiteral(
    "select a.prod_barcode, a.SALE_PRICE, b.cust_id, sum(a.qty) as QTY1, "
    "sum(item_count) as QTY2 from ORDER_SUB a inner join ORDER_MASTER b on "
    "a.MASTERBILLID=b.MASTERBILLID where b.FR_DATE=? and b.PROJ_ID='C02' group by "
    "a.prod_barcode, a.SALE_PRICE, b.cust_id order by prod_barcode, cust_id");

// QTY2 unless it reads as 0, else QTY1.
double orderQuantity(const ErpQuery& erp) {
    const std::int32_t count = strToIntDef(erp.fieldText(u"QTY2"), 0);
    return count != 0 ? count : strToIntDef(erp.fieldText(u"QTY1"), 0);
}

}  // namespace

int importOrders(ImportSources& sources) {
    ErpQuery& erp = sources.erp;
    ErpQuery& lookup = sources.customerLookup;
    PackingDataSet& table = sources.table;
    erp.close();
    erp.setCommandText(kOrderQuery);
    erp.setParam(0, toAnsi(sources.dateText));
    erp.open();

    const auto text = [](const char* value) { return QVariant(QString::fromLatin1(value)); };
    RowWriter row(table);
    int written = 0;
    const PackingDataSet::PostBatch batch(table);
    for (; !erp.eof(); erp.next()) {
        const double quantity = orderQuantity(erp);
        table.append();

        // Store numbers are looked up afresh for every row, never remembered.
        lookup.close();
        lookup.clearLines();
        lookup.addLine(QStringLiteral("select CUST_ID2 from CUSTOMER "));
        lookup.addLine(QStringLiteral("where CUST_ID = ?"));
        lookup.setParam(0, erp.fieldText(u"CUST_ID"));
        lookup.open();

        row.startRow();
        row.set(u"update_flag", text("2"));
        row.set(u"plu_no", RowWriter::ansiText(erp.fieldText(u"PROD_BARCODE")));
        row.set(u"lot_no", text("1"));
        row.set(u"truck_no", text("1"));
        row.set(u"route_no", QVariant(sources.clock.now().toString(QStringLiteral("dd"))));
        row.set(u"store_no", QVariant(qint64(strToIntDef(lookup.fieldText(u"CUST_ID2"), 0))));
        row.set(u"group_no", text("1"));
        row.set(u"under_label", text("1"));
        row.set(u"sales_mode", text("1"));
        row.set(u"order_qty", QVariant(quantity));
        row.set(u"unit_price", QVariant(qint64(strToIntDef(erp.fieldText(u"SALE_PRICE"), 0))));
        row.set(u"markdown_mode", text("0"));
        row.set(u"markdown_data", QVariant(qint64(0)));
        row.set(u"pop_message", text("0"));
        table.post();
        ++written;
    }
    return written;
}

}  // namespace kelvara
