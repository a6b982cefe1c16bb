#pragma once

#include <QString>
#include <functional>

#include "support/ErrorCapture.h"
#include "util/Error.h"

namespace kelvara::test {

// The item import's query, the one that calls STRLEN.
inline const QString kItemQuery = QStringLiteral(
    "SELECT PROD_BARCODE,PROD_NAME,PROD_SNAME,PROD_SCALE FROM PRODUCT WHERE STRLEN(PROD_BARCODE)=6 "
    "ORDER BY PROD_BARCODE ");

}  // namespace kelvara::test
