/*
 * Sets up import tests with a temporary program folder holding an ERP database and a SQLite
 * packing file, and the ERP query and packing table that the import command works on. Tests fill
 * both stores with erpData and packingData, then call import. Import opens the tab's table when
 * needed and passes runImport the ERP query, the open table, the date text and the public step
 * clock. Stored reads results back through a dataset of its own.
 */
#include "ImportFixture.h"

#include <QStringList>

#include "support/ErpFixture.h"
#include "support/PackingFixture.h"

namespace kelvara::test {

// Works because the header declares folder_ before erpConnection_ and packing_ before table_, so
// each member is built after the one it uses.
ImportFixture::ImportFixture()
    : erpConnection_(folder_.path()),
      erp_(erpConnection_, QStringLiteral("ClientDataSet1"), RegionalSettings{}),
      table_(packing_) {
    packing_.setConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + packingPath());
}

void ImportFixture::erpData(const QString& sql) {
    // The database is built first and then named in the folder's config, and the ERP connection
    // finds it through that config.
    erpDatabaseName(createErpDatabase(folder_.path(), QStringLiteral("erp"), sql));
}

void ImportFixture::erpDatabaseName(const QString& name) { writeErpConfig(folder_.path(), name); }

void ImportFixture::packingData(const QString& sql) { createPackingDatabase(packingPath(), sql); }

void ImportFixture::openTab(int tabIndex) {
    static const QString kTables[] = {QStringLiteral("ITEM"), QStringLiteral("shop"),
                                      QStringLiteral("[order]")};
    // The table is closed before its command text changes and then reopened; openTab_ records the
    // tab so import can skip the reopen.
    table_.close();
    table_.setCommandText(QStringLiteral("select * from ") + kTables[tabIndex]);
    table_.open();
    openTab_ = tabIndex;
}

int ImportFixture::import(int tabIndex, const QString& dateText) {
    // Only an in-range tab that differs from the open one is reopened, so repeated imports on one
    // tab reuse the same dataset and the rows it holds.
    if (tabIndex != openTab_ && tabIndex >= 0 && tabIndex < 3) openTab(tabIndex);
    ImportSources sources{erp_, table_, dateText, clock};
    return runImport(tabIndex, sources);
}

QString ImportFixture::stored(const QString& sql) const {
    PackingConnection connection;
    connection.setConnectionString(packing_.connectionString());
    PackingDataSet reader(connection);
    reader.setCommandText(sql);
    reader.open();
    QStringList rows;
    for (int row = 0; row < reader.recordCount(); ++row) {
        QStringList values;
        for (int i = 0; i < reader.fieldCount(); ++i) {
            const QVariant value = reader.valueAt(row, i);
            // Null is shown as <null> so it cannot be confused with empty text: values 5 and null
            // read as "5|<null>".
            values.append(value.isNull() ? QStringLiteral("<null>") : value.toString());
        }
        rows.append(values.join(u'|'));
    }
    return rows.join(u'\n');
}

}  // namespace kelvara::test
