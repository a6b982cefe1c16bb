#pragma once

#include <QString>

namespace kelvara {

// The imports' queries on the ERP database, as they are sent; the imports, their tests and the
// benchmarks all take them from here.

// The products whose barcode is six characters long, as the ERP database's STRLEN counts them.
inline const QString kItemQuery = QStringLiteral(
    "SELECT PROD_BARCODE,PROD_NAME,PROD_SNAME,PROD_SCALE FROM PRODUCT WHERE STRLEN(PROD_BARCODE)=6 "
    "ORDER BY PROD_BARCODE ");

// Every customer.
inline const QString kStoreQuery = QStringLiteral("SELECT * FROM CUSTOMER ");

// The work-order lines of project C02 on the date, summed by product, price and customer. The
// date goes as a bound text parameter; the server converts it for the DATE comparison. Each row
// carries its customer's store number, the first row of the customer lookup as asked with the
// customer id's text (empty for null).
inline const QString kOrderQuery = QStringLiteral(
    "select a.prod_barcode, a.SALE_PRICE, b.cust_id, sum(a.qty) as QTY1, "
    "sum(item_count) as QTY2, (select first 1 CUST_ID2 from CUSTOMER "
    "where CUSTOMER.CUST_ID = coalesce(b.cust_id, '')) as CUST_ID2 "
    "from ORDER_SUB a inner join ORDER_MASTER b on "
    "a.MASTERBILLID=b.MASTERBILLID where b.FR_DATE=? and b.PROJ_ID='C02' group by "
    "a.prod_barcode, a.SALE_PRICE, b.cust_id order by prod_barcode, cust_id");

}  // namespace kelvara
