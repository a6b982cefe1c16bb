#pragma once

#include <QString>

namespace kelvara::test {

// Builds embedded Firebird ERP databases for tests and writes the connection files that name them.
QString erpClientLibrary();  // libfbclient.so.2
// Creates <folder>/<name>.fdb from the standard ERP tables plus extraSql.
QString createErpDatabase(const QString& folder, const QString& name, const QString& extraSql);
void writeErpConfig(const QString& programFolder, const QString& database);

}  // namespace kelvara::test
