/*
 * Times the order query for one date on its own. The connection opens before the clock starts. The
 * statement is then executed and fetched in 512-row batches into one reused ErpRows, and the row
 * count and times are printed.
 */
#include "OrderImportFloor.h"

#include <QByteArray>
#include <cstdio>

#include "db/erp/ErpConnection.h"
#include "db/erp/ErpRows.h"
#include "db/erp/FirebirdStatement.h"
#include "import/ErpQueries.h"
#include "text/CodePage.h"

namespace kelvara::bench {

namespace {

constexpr int kBatchRows = 512;

}  // namespace

Elapsed orderErpFloor(ErpConnection& erp, const QString& dateText) {
    erp.open();
    int rows = 0;
    const Elapsed time = measure([&] {
        FirebirdStatement orders(erp.client(), erp.transaction(), kOrderQuery.toLatin1());
        orders.execute({toAnsi(dateText)});
        ErpRows batch;
        for (bool more = true; more;) {
            batch.clear();
            // fill returns false once the statement has no more rows, and that ends the loop.
            more = batch.fill(orders, kBatchRows, RegionalSettings{});
            rows += batch.rows();
        }
    });
    std::printf("%-34s %8d rows %8.3f s %10.0f rows/s   cpu %7.3f s\n",
                "floor: the order query alone", rows, time.wall, rows / time.wall, time.cpu);
    return time;
}

}  // namespace kelvara::bench
