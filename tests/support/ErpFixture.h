#pragma once

#include <QString>

namespace kelvara::test {

// Builds embedded Firebird ERP databases for tests and writes the connection files that name them.
//
//   TempFolder folder;
//   const QString db = createErpDatabase(folder.path(), "erp",
//       "INSERT INTO PRODUCT (PROD_BARCODE, PROD_NAME) VALUES ('100001', '蘋果');");
//   writeErpConfig(folder.path(), db);
//   ErpConnection connection(folder.path());  // reads connection "Tundrel" from there
//
// The standard tables are those of db/erp/schema/erp-tables.sql (PRODUCT, CUSTOMER, ORDER_MASTER,
// ORDER_SUB: text columns VARCHAR, no keys) with the function STRLEN; insert by column name.
QString erpClientLibrary();  // libfbclient.so.2
// Creates <folder>/<name>.fdb (character set NONE) from the standard ERP tables plus extraSql, a
// script of ";"-terminated statements whose text is stored as code page 950 bytes.
QString createErpDatabase(const QString& folder, const QString& name, const QString& extraSql);
// Writes dbxconnections.ini (section "Tundrel", DriverName "Interbase", User_Name "SYSDBA") and
// dbxdrivers.ini (VendorLib erpClientLibrary()) into programFolder. The embedded engine does not
// check the password; a server does.
void writeErpConfig(const QString& programFolder, const QString& database,
                    const QString& password = QStringLiteral("masterkey"));

// The tests' own loopback server of tools/firebird-server.sh: whether the tests may use it
// (KELVARA_TEST_FIREBIRD=1), its port and its SYSDBA password, read from the files the script
// leaves in the build tree (as root). Both throw when the server is not running.
bool loopbackServerWanted();
int loopbackServerPort();
QString loopbackServerPassword();
// Lets the server, which runs as user firebird, read and write the database file in its folder.
void shareWithServer(const QString& database);

}  // namespace kelvara::test
