// Rows per second of the three imports over generated databases, and the floor they are held
// against: fetching the item result from Firebird plus inserting the same rows into SQLite with
// one prepared statement in one transaction.
//
//   bench_import [N [IMPORTS]]
//   N products (default 100000), N/50 customers, N order lines of one date; IMPORTS lists the
//   imports to run, of "items", "stores" and "orders" (default all three, and the floor).

#include <sqlite3.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QVariant>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "db/ErpConnection.h"
#include "db/ErpQuery.h"
#include "db/PackingConnection.h"
#include "db/PackingDataSet.h"
#include "import/ImportCommand.h"
#include "support/ErpFixture.h"
#include "support/PackingFixture.h"
#include "support/TempFolder.h"
#include "text/Clock.h"

using namespace kelvara;

namespace {

QString erpScript(int n) {
    return QStringLiteral(R"(
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = 0;
BEGIN
  WHILE (i < %1) DO BEGIN
    INSERT INTO PRODUCT VALUES (LPAD(:i + 1, 6, '0'), '  蘋果 Apple ' || :i, 's', 'kg');
    INSERT INTO ORDER_SUB VALUES ('B' || MOD(:i, %2), LPAD(:i + 1, 6, '0'), 35, 2, MOD(:i, 3));
    i = i + 1;
  END
  i = 0;
  WHILE (i < %2) DO BEGIN
    INSERT INTO CUSTOMER (CUST_ID, CUST_ID2, CUST_NAME) VALUES ('C' || :i, :i + 1, '分店 ' || :i);
    INSERT INTO ORDER_MASTER VALUES ('B' || :i, 'C' || :i, '2024-05-01', 'C02');
    i = i + 1;
  END
END^
SET TERM ; ^
-- The ERP keys its customers; without this the per-row store lookup scans them all.
CREATE INDEX CUSTOMER_ID ON CUSTOMER (CUST_ID);
)")
        .arg(n)
        .arg(std::max(1, n / 50));
}

long maxRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double seconds(const std::function<void()>& action) {
    QElapsedTimer timer;
    timer.start();
    action();
    return double(timer.nsecsElapsed()) / 1e9;
}

void report(const char* what, int rows, double time) {
    std::printf("%-34s %8d rows %8.3f s %10.0f rows/s   max rss %ld KiB\n", what, rows, time,
                rows / time, maxRssKb());
}

void check(sqlite3* db, int rc) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

// Inserts rows into ITEM of a fresh file with one prepared statement in one transaction.
double floorInsert(const QString& path, const QList<QList<QVariant>>& rows, int columns) {
    test::createPackingDatabase(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    QByteArray sql = "INSERT INTO ITEM VALUES (?";
    sql += QByteArray(",?").repeated(columns - 1) + ")";
    sqlite3_stmt* statement = nullptr;
    check(db, sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr));
    const double time = seconds([&] {
        check(db, sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr));
        for (const auto& row : rows) {
            for (int i = 0; i < columns; ++i) {
                const QVariant& value = row[i];
                if (value.typeId() == QMetaType::QString) {
                    const QByteArray utf8 = value.toString().toUtf8();
                    sqlite3_bind_text(statement, i + 1, utf8.constData(), int(utf8.size()),
                                      SQLITE_TRANSIENT);
                } else {
                    sqlite3_bind_int64(statement, i + 1, value.toLongLong());
                }
            }
            check(db, sqlite3_step(statement));
            sqlite3_reset(statement);
        }
        check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
    });
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return time;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
    const QString imports =
        argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("items,stores,orders");
    test::TempFolder folder;

    const double build = seconds([&] {
        const QString erp =
            test::createErpDatabase(folder.path(), QStringLiteral("erp"), erpScript(n));
        test::writeErpConfig(folder.path(), erp);
        test::createPackingDatabase(folder.file(QStringLiteral("pack.db")));
    });
    std::printf("N = %d; ERP database built in %.1f s\n", n, build);

    ErpConnection erpConnection(folder.path());
    ErpQuery erp(erpConnection, QStringLiteral("ClientDataSet1"), RegionalSettings{});
    ErpQuery lookup(erpConnection, QStringLiteral("SQL_Cust"), RegionalSettings{});
    PackingConnection packing;
    packing.setConnectionString(QStringLiteral("Provider=SQLite;Data Source=") +
                                folder.file(QStringLiteral("pack.db")));
    PackingDataSet table(packing);
    const SystemClock clock;
    ImportSources sources{erp, lookup, table, QStringLiteral("2024/05/01"), clock};
    erpConnection.open();

    const auto run = [&](const char* what, int tab, const char* tableName) {
        table.close();
        table.setCommandText(QStringLiteral("select * from ") + QLatin1String(tableName));
        table.open();
        int rows = 0;
        const double time = seconds([&] { rows = runImport(tab, sources); });
        report(what, rows, time);
        return time;
    };

    if (imports.contains(u"stores")) {
        run("store import, empty shop", 1, "shop");
        run("store import again, all updates", 1, "shop");
    }
    if (imports.contains(u"orders")) {
        run("work-order import", 2, "[order]");
        run("work-order import again, appends", 2, "[order]");
    }
    if (!imports.contains(u"items")) {
        return 0;
    }
    const double items = run("item import, empty ITEM", 0, "ITEM");
    run("item import again, all updates", 0, "ITEM");

    // The floor: the same item result fetched, and the same rows inserted.
    const double fetch = seconds([&] {
        erp.close();
        erp.setCommandText(
            QStringLiteral("SELECT PROD_BARCODE,PROD_NAME,PROD_SNAME,PROD_SCALE FROM PRODUCT WHERE "
                           "STRLEN(PROD_BARCODE)=6 ORDER BY PROD_BARCODE "));
        erp.open();
    });
    report("floor: fetch of the item result", erp.recordCount(), fetch);
    table.close();
    table.setCommandText(QStringLiteral("select * from ITEM"));
    table.open();
    QList<QList<QVariant>> rows;
    for (int row = 0; row < table.recordCount(); ++row) {
        QList<QVariant> values;
        for (int i = 0; i < table.fieldCount(); ++i) {
            values.append(table.valueAt(row, i));
        }
        rows.append(std::move(values));
    }
    const double insert =
        floorInsert(folder.file(QStringLiteral("floor.db")), rows, table.fieldCount());
    report("floor: insert, one statement", int(rows.size()), insert);
    report("floor: fetch + insert", int(rows.size()), fetch + insert);
    std::printf("item import / floor = %.2f\n", items / (fetch + insert));
    return 0;
}
