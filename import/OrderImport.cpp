/*
 * Appends one order row per line of the ERP order query for the date box's text, never locating an
 * existing row, so each run adds its rows again. A RowWriter sets the constant columns on the
 * first row only. Each row then sets the barcode, the route number from RouteNumber, the store
 * number, the quantity and the unit price.
 */
#include "db/erp/ErpQuery.h"
#include "db/packing/PackingDataSet.h"
#include "import/ErpQueries.h"
#include "import/ImportCommand.h"
#include "import/RowWriter.h"
#include "text/CodePage.h"
#include "text/IntConv.h"
#include "util/Clock.h"

namespace kelvara {

namespace {

// QTY2 unless it reads as 0, else QTY1.
double orderQuantity(const ErpQuery& erp) {
    // A QTY2 that reads as 0, including one that is not a number, falls back to QTY1: QTY2 "0"
    // with QTY1 "5" gives 5.
    const std::int32_t count = strToIntDef(erp.fieldBytes(u"QTY2"), 0);
    return count != 0 ? count : strToIntDef(erp.fieldBytes(u"QTY1"), 0);
}

// The route number: the day of the month in two digits.
class RouteNumber {
public:
    explicit RouteNumber(const Clock& clock) : clock_(clock) {}
    // day_ starts at 0, so the first call formats for any day from 1 to 31. The text is formatted
    // again only when the day changes: day 7 gives "07".
    const QString& now() {
        const int day = clock_.dayOfMonth();
        if (day != day_) {
            day_ = day;
            text_ = QStringLiteral("%1").arg(day, 2, 10, QLatin1Char('0'));
        }
        return text_;
    }

private:
    const Clock& clock_;
    int day_ = 0;
    QString text_;
};

// The values of an order row's own.
enum OrderValue { Barcode, Route, StoreNumber, Quantity, UnitPrice };

// Every column of an order row, in the order they are set.
constexpr ImportColumn kOrderColumns[] = {
    ImportColumn::text(u"update_flag", u"2"),
    ImportColumn::perRow(u"plu_no", Barcode),
    ImportColumn::text(u"lot_no", u"1"),
    ImportColumn::text(u"truck_no", u"1"),
    ImportColumn::perRow(u"route_no", Route),  // the day may change during the import
    ImportColumn::perRow(u"store_no", StoreNumber),
    ImportColumn::text(u"group_no", u"1"),
    ImportColumn::text(u"under_label", u"1"),
    ImportColumn::text(u"sales_mode", u"1"),
    ImportColumn::perRow(u"order_qty", Quantity),
    ImportColumn::perRow(u"unit_price", UnitPrice),
    ImportColumn::text(u"markdown_mode", u"0"),
    ImportColumn::integer(u"markdown_data", 0),
    ImportColumn::text(u"pop_message", u"0"),
};

}  // namespace

std::span<const ImportColumn> orderColumns() { return kOrderColumns; }

int importOrders(ImportSources& sources) {
    ErpQuery& erp = sources.erp;
    PackingDataSet& table = sources.table;
    erp.close();
    erp.setCommandText(kOrderQuery);
    // Converted by toAnsi and bound before open, which runs the query with it.
    erp.setParam(0, toAnsi(sources.dateText));
    erp.open();

    RowWriter row(table);
    RouteNumber routeNumber(sources.clock);
    int written = 0;
    const PackingDataSet::PostBatch batch(table);
    for (; !erp.eof(); erp.next()) {
        // Read before append, so a failure reading the quantities leaves no row begun.
        const double quantity = orderQuantity(erp);
        table.append();

        row.writeRow(kOrderColumns, [&](const ImportColumn& column) {
            switch (column.tag) {
                case Barcode:
                    row.setAnsiText(column.name, erp.fieldText(u"PROD_BARCODE"));
                    break;
                case Route:
                    row.setText(column.name, routeNumber.now());
                    break;
                case StoreNumber:
                    // A CUST_ID2 that does not read as an integer stores 0 here; unlike the store
                    // import, the line is not skipped.
                    row.setInteger(column.name, strToIntDef(erp.fieldBytes(u"CUST_ID2"), 0));
                    break;
                case Quantity:
                    row.setFloat(column.name, quantity);
                    break;
                case UnitPrice:
                    row.setInteger(column.name, strToIntDef(erp.fieldBytes(u"SALE_PRICE"), 0));
                    break;
            }
        });
        table.post();
        ++written;
    }
    return written;
}

}  // namespace kelvara
