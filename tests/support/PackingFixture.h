#pragma once

#include <QString>

namespace kelvara::test {

// Creates a SQLite packing database with the packing tables (schema) and extraSql run after it.
void createPackingDatabase(const QString& path, const QString& extraSql = {});
// Writes <programFolder>/dblink.udl naming dataSource, in the Windows form or as plain text.
enum class DataLinkForm { Windows, Plain };
void writeDataLink(const QString& programFolder, const QString& dataSource,
                   DataLinkForm form = DataLinkForm::Windows,
                   const QString& provider = QStringLiteral("SQLite"));

}  // namespace kelvara::test
