/*
 * Builds a benchmark program folder. A generated script fills a fresh ERP database with n
 * products, their order lines and n/50 customers with one order each. The connection files are
 * pointed at that database, and an empty packing file is created beside it. The build time is
 * printed and the ERP database's path is returned.
 */
#include "GeneratedErp.h"

#include <QDir>
#include <algorithm>
#include <cstdio>

#include "BenchSupport.h"
#include "support/ErpFixture.h"
#include "support/PackingFixture.h"

namespace kelvara::bench {

namespace {

// Products have barcodes of six characters, as the item query selects, each of its own code:
// 000001 to 999999, then -00001, -00002 and on (000000 would be code 0, which the import skips).
QString erpScript(int n) {
    // For i below 999999 the barcode is i + 1, zero-padded to six, so i = 0 gives 000001. From i =
    // 999999 it is a minus sign and i - 999998 padded to five, so i = 999999 gives -00001. %2 is
    // max(1, n/50), so MOD never divides by zero, and order line i joins bill B(i mod %2); n = 100
    // gives bills B0 and B1.
    return QStringLiteral(R"(
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = 0;
DECLARE barcode VARCHAR(6);
BEGIN
  WHILE (i < %1) DO BEGIN
    barcode = CASE WHEN :i < 999999 THEN LPAD(:i + 1, 6, '0')
                   ELSE '-' || LPAD(:i - 999998, 5, '0') END;
    INSERT INTO PRODUCT (PROD_BARCODE, PROD_NAME, PROD_SNAME, PROD_SCALE)
        VALUES (:barcode, '  蘋果 Apple ' || :i, 's', 'kg');
    INSERT INTO ORDER_SUB (MASTERBILLID, PROD_BARCODE, SALE_PRICE, QTY, ITEM_COUNT)
        VALUES ('B' || MOD(:i, %2), :barcode, 35, 2, MOD(:i, 3));
    i = i + 1;
  END
  i = 0;
  WHILE (i < %2) DO BEGIN
    INSERT INTO CUSTOMER (CUST_ID, CUST_ID2, CUST_NAME) VALUES ('C' || :i, :i + 1, '分店 ' || :i);
    INSERT INTO ORDER_MASTER (MASTERBILLID, CUST_ID, FR_DATE, PROJ_ID)
        VALUES ('B' || :i, 'C' || :i, '2024-05-01', 'C02');
    i = i + 1;
  END
END^
SET TERM ; ^
-- The ERP keys its customers; without this each order row's store number scans them all.
CREATE INDEX CUSTOMER_ID ON CUSTOMER (CUST_ID);
)")
        .arg(n)
        .arg(std::max(1, n / 50));
}

}  // namespace

QString buildErpFolder(const QString& path, int n) {
    QDir().mkpath(path);
    // Only the database, config and packing-file creation is timed; the mkpath before it is not.
    const double build = seconds([&] {
        const QString erp = test::createErpDatabase(path, QStringLiteral("erp"), erpScript(n));
        test::writeErpConfig(path, erp);
        test::createPackingDatabase(path + QStringLiteral("/pack.db"));
    });
    std::printf("N = %d; ERP database built in %.1f s\n", n, build);
    return path + QStringLiteral("/erp.fdb");
}

}  // namespace kelvara::bench
