#include "ImportFixture.h"

#include <sqlite3.h>

#include <QStringList>

#include "support/ErpFixture.h"
#include "support/PackingFixture.h"

namespace kelvara::test {

ImportFixture::ImportFixture()
    : erpConnection_(folder_.path()),
      erp_(erpConnection_, QStringLiteral("ClientDataSet1"), RegionalSettings{}),
      customerLookup_(erpConnection_, QStringLiteral("SQL_Cust"), RegionalSettings{}),
      table_(packing_) {
    packing_.setConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + packingPath());
}

void ImportFixture::erpData(const QString& sql) {
    erpDatabaseName(createErpDatabase(folder_.path(), QStringLiteral("erp"), sql));
}

void ImportFixture::erpDatabaseName(const QString& name) { writeErpConfig(folder_.path(), name); }

void ImportFixture::packingData(const QString& sql) { createPackingDatabase(packingPath(), sql); }

int ImportFixture::import(int tabIndex, const QString& dateText) {
    static const QString kTables[] = {QStringLiteral("ITEM"), QStringLiteral("shop"),
                                      QStringLiteral("[order]")};
    if (tabIndex != openTab_ && tabIndex >= 0 && tabIndex < 3) {
        table_.close();
        table_.setCommandText(QStringLiteral("select * from ") + kTables[tabIndex]);
        table_.open();
        openTab_ = tabIndex;
    }
    ImportSources sources{erp_, customerLookup_, table_, dateText, clock};
    return runImport(tabIndex, sources);
}

QString ImportFixture::stored(const QString& sql) const {
    sqlite3* db = nullptr;
    sqlite3_open_v2(packingPath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    QStringList rows;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            QStringList values;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
                values.append(text ? QString::fromUtf8(text) : QStringLiteral("<null>"));
            }
            rows.append(values.join(u'|'));
        }
    } else {
        rows.append(QString::fromUtf8(sqlite3_errmsg(db)));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows.join(u'\n');
}

}  // namespace kelvara::test
