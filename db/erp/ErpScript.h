#pragma once

#include <QString>

namespace kelvara {

// Creates a Firebird database file of character set NONE and runs a script of statements in it
// (";" ends a statement; "SET TERM" changes the terminator for PSQL bodies). Text is sent as code
// page 950 bytes, as the ERP databases this tool reads keep it. Used for the demo data and tests.
void createErpDatabase(const QString& clientLibrary, const QString& databasePath,
                       const QString& scriptText);

// The script of the standard ERP tables (PRODUCT, CUSTOMER, ORDER_MASTER, ORDER_SUB) and the
// function STRLEN, kept in the core's resources.
QString erpTablesScript();

}  // namespace kelvara
