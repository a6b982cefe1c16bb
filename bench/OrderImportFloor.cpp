#include "OrderImportFloor.h"

#include <QByteArray>
#include <cstdio>

#include "db/erp/ErpConnection.h"
#include "db/erp/ErpRows.h"
#include "db/erp/FirebirdStatement.h"
#include "text/CodePage.h"

namespace kelvara::bench {

namespace {

const QByteArray kOrderQuery =
    "select a.prod_barcode, a.SALE_PRICE, b.cust_id, sum(a.qty) as QTY1, sum(item_count) as "
    "QTY2 from ORDER_SUB a inner join ORDER_MASTER b on a.MASTERBILLID=b.MASTERBILLID where "
    "b.FR_DATE=? and b.PROJ_ID='C02' group by a.prod_barcode, a.SALE_PRICE, b.cust_id order by "
    "prod_barcode, cust_id";
constexpr int kBatchRows = 512;

}  // namespace

Elapsed orderErpFloor(ErpConnection& erp, const QString& dateText) {
    erp.open();
    int rows = 0;
    const Elapsed time = measure([&] {
        FirebirdStatement orders(erp.client(), erp.transaction(), kOrderQuery);
        orders.execute({toAnsi(dateText)});
        ErpRows batch;
        for (bool more = true; more;) {
            batch.clear();
            more = batch.fill(orders, kBatchRows, RegionalSettings{});
            rows += batch.rows();
        }
    });
    std::printf("%-34s %8d rows %8.3f s %10.0f rows/s   cpu %7.3f s\n",
                "floor: the order query alone", rows, time.wall, rows / time.wall, time.cpu);
    return time;
}

}  // namespace kelvara::bench
