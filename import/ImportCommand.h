#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace kelvara {

class Clock;
class ErpQuery;
class PackingDataSet;

// What the import command works on: the window's components, or the batch mode's own.
struct ImportSources {
    ErpQuery& erp;          // the ERP result set (ClientDataSet1)
    PackingDataSet& table;  // the current packing table (ADODataSet1), open on the tab's table
    QString dateText;       // the date box's text (MaskEdit1), sent to the ERP unchanged
    const Clock& clock;     // gives the work orders' route number
};

// The import command: tab 0 imports the items into ITEM, 1 the stores into shop, 2 the work
// orders into order; any other index does nothing. Nothing happens before or after the branch.
// Returns the number of rows posted, for the batch mode's report.
//
// One import at a time writes into a table, whichever process runs it: a second one, in this
// process or another, throws the import lock's refusal (ImportLock) before it changes anything.
// Once the import holds its table, rows another connection committed since the table was read
// are read first, so that no import stores a key twice.
//
// Each import posts row by row; posts are grouped into transactions (PackingDataSet::PostBatch)
// without changing what is observable. An error of either database ends the import at once
// and is thrown as kelvara::Error with the data layer's text: the rows posted before it stay
// stored, and the row being filled stays unposted in edit or insert state; a work-order line
// the ERP fails to send, its store number included, is not begun. A write refused because of
// another program (a located row that no longer holds its key, the write lock held past the
// busy timeout) says how many rows the import stored before it.
int runImport(int tabIndex, ImportSources& sources);

// Upserts every product whose barcode is six characters long and reads as a non-zero integer
// into ITEM, found by YOBIDASHI_CODE (the first such row): all 96 columns are written.
int importItems(ImportSources& sources);
// The product name as the item's first name line takes it before widening: its first 48 bytes
// without blank and control bytes at either end, in place in name.
QByteArrayView itemNameLine(QByteArrayView name);

// Upserts every customer whose CUST_ID2 reads as a non-zero integer into shop, found by
// TENPO_CODE: eight columns are written, the others of an existing row are kept.
int importStores(ImportSources& sources);

// Appends one order row for every product, price and customer summed over the orders of
// project "C02" on the date text; each row's store number comes with it from the ERP, the first
// CUST_ID2 of its customer. Never searches or overwrites: a second run appends the rows again.
int importOrders(ImportSources& sources);

}  // namespace kelvara
