#pragma once

namespace kelvara::test {

// A text from outside holding terminal commands: it sets the title, clears the screen, turns
// red and writes over the line; and how every message shows it.
inline constexpr const char* kControlText = "\x1b]0;pwned\a\x1b[2J\x1b[1;31mALERT\rover";
inline constexpr const char* kShownControlText =
    "\\x1b]0;pwned\\x07\\x1b[2J\\x1b[1;31mALERT\\rover";

// ERP rows (a script for createErpDatabase) whose item query fails with "erp" and kControlText
// in the ERP server's exception: it calls STRLEN for every product, which raises it.
inline constexpr const char* kErpRaisingControlText = R"(
INSERT INTO PRODUCT (PROD_BARCODE, PROD_NAME) VALUES ('100001', 'a');
INSERT INTO CUSTOMER (CUST_ID, CUST_ID2, CUST_NAME) VALUES ('C1', '12', 'North');
CREATE EXCEPTION REFUSED 'refused';
SET TERM ^ ;
ALTER FUNCTION STRLEN (S VARCHAR(8191)) RETURNS INTEGER AS
BEGIN
  EXCEPTION REFUSED 'erp' || ASCII_CHAR(27) || ']0;pwned' || ASCII_CHAR(7) || ASCII_CHAR(27) ||
    '[2J' || ASCII_CHAR(27) || '[1;31mALERT' || ASCII_CHAR(13) || 'over';
END^
SET TERM ; ^
)";

// Packing SQL of a trigger that refuses every new store with "trigger" and kControlText.
inline constexpr const char* kTriggerRaisingControlText =
    "CREATE TRIGGER refuse BEFORE INSERT ON shop BEGIN SELECT RAISE(ABORT, "
    "'trigger\x1b]0;pwned\a\x1b[2J\x1b[1;31mALERT\rover'); END;";

}  // namespace kelvara::test
