// Rows per second of the three imports over generated databases. The item import is held
// against its floor (ItemImportFloor.h), side by side in one run: into an empty ITEM and again
// over its rows, with the peak resident set of the first against the packing file's size. Then
// the item import through the window, at N and at N/2, against the same import headless at the
// same size.
//
//   bench_import [N [IMPORTS]]
//   N products (default 100000), N/50 customers, N order lines of one date; IMPORTS lists what
//   to run, of "items", "stores", "orders" and "window" (default all four; "window" needs
//   "items"), and "loopback": the work-order import with the ERP database reached through the
//   Firebird server on 127.0.0.1:3050 (tools/firebird-server.sh start, as root).

#include <sqlite3.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "BenchSupport.h"
#include "ItemImportFloor.h"
#include "OrderImportFloor.h"
#include "app/FrmKelvara.h"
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
using bench::Elapsed;
using bench::maxRssKb;
using bench::measure;
using bench::seconds;

namespace {

// Products have barcodes of six characters, as the item query selects, each of its own code:
// 000001 to 999999, then -00001, -00002 and on (000000 would be code 0, which the import skips).
QString erpScript(int n) {
    return QStringLiteral(R"(
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = 0;
DECLARE barcode VARCHAR(6);
BEGIN
  WHILE (i < %1) DO BEGIN
    barcode = CASE WHEN :i < 999999 THEN LPAD(:i + 1, 6, '0')
                   ELSE '-' || LPAD(:i - 999998, 5, '0') END;
    INSERT INTO PRODUCT VALUES (:barcode, '  蘋果 Apple ' || :i, 's', 'kg');
    INSERT INTO ORDER_SUB VALUES ('B' || MOD(:i, %2), :barcode, 35, 2, MOD(:i, 3));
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

void report(const char* what, int rows, const Elapsed& time) {
    std::printf("%-34s %8d rows %8.3f s %10.0f rows/s   cpu %7.3f s   max rss %ld KiB\n", what,
                rows, time.wall, rows / time.wall, time.cpu, maxRssKb());
}

// A program folder holding the ERP connection files, the ERP database of n products and an empty
// packing file pack.db for the headless imports.
QString buildErpFolder(const QString& path, int n) {
    QDir().mkpath(path);
    const double build = seconds([&] {
        const QString erp = test::createErpDatabase(path, QStringLiteral("erp"), erpScript(n));
        test::writeErpConfig(path, erp);
        test::createPackingDatabase(path + QStringLiteral("/pack.db"));
    });
    std::printf("N = %d; ERP database built in %.1f s\n", n, build);
    return path + QStringLiteral("/erp.fdb");
}

// The imports as the batch mode runs them: on their own components, no window.
struct HeadlessImports {
    explicit HeadlessImports(const QString& programFolder)
        : erpConnection(programFolder),
          erp(erpConnection, QStringLiteral("ClientDataSet1"), RegionalSettings{}),
          lookup(erpConnection, QStringLiteral("SQL_Cust"), RegionalSettings{}),
          table(packing),
          sources{erp, lookup, table, QStringLiteral("2024/05/01"), clock} {
        packing.setConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + programFolder +
                                    QStringLiteral("/pack.db"));
        erpConnection.open();
    }

    Elapsed run(const char* what, int tab, const char* tableName) {
        table.close();
        table.setCommandText(QStringLiteral("select * from ") + QLatin1String(tableName));
        table.open();
        int rows = 0;
        const Elapsed time = measure([&] { rows = runImport(tab, sources); });
        report(what, rows, time);
        return time;
    }

    ErpConnection erpConnection;
    ErpQuery erp;
    ErpQuery lookup;
    PackingConnection packing;
    PackingDataSet table;
    const SystemClock clock;
    ImportSources sources;
};

struct ItemTimes {
    Elapsed empty;
    Elapsed updates;
};

void reportRatio(const char* what, const ItemTimes& window, const ItemTimes& headless) {
    std::printf("%-34s %.2f empty, %.2f updates (goal <= 1.1); cpu %.2f, %.2f\n", what,
                window.empty.wall / headless.empty.wall,
                window.updates.wall / headless.updates.wall, window.empty.cpu / headless.empty.cpu,
                window.updates.cpu / headless.updates.cpu);
}

// The item import's own query, run anew.
Elapsed fetchItemResult(ErpQuery& erp) {
    return measure([&erp] {
        erp.close();
        erp.setCommandText(
            QStringLiteral("SELECT PROD_BARCODE,PROD_NAME,PROD_SNAME,PROD_SCALE FROM PRODUCT WHERE "
                           "STRLEN(PROD_BARCODE)=6 ORDER BY PROD_BARCODE "));
        erp.open();
    });
}

void reportAgainstFloor(const char* what, const Elapsed& kelvara, const Elapsed& floor) {
    std::printf(
        "  %-14s kelvara %7.3f s cpu %7.3f s | floor %7.3f s cpu %7.3f s | "
        "kelvara/floor %.2f wall, %.2f cpu (goal <= 1.3)\n",
        what, kelvara.wall, kelvara.cpu, floor.wall, floor.cpu, kelvara.wall / floor.wall,
        kelvara.cpu / floor.cpu);
}

// The item import headless on the folder buildErpFolder made: into an empty ITEM, then again;
// with floorFile, each followed by the floor doing the same into that file.
ItemTimes headlessItemImport(HeadlessImports& headless, const QString& floorFile = {}) {
    // The engine's first run of a query on a fresh database costs more than any later one.
    // Imports and floor all fetch after this one, so that none pays for warming the cache.
    const Elapsed warmUp = fetchItemResult(headless.erp);
    report("warm-up: first fetch of the items", headless.erp.recordCount(), warmUp);
    headless.erp.close();
    ItemTimes times;
    ItemTimes floor;
    bench::releaseFreedMemory();
    bench::resetPeakRss();
    const long rssBefore = bench::currentRssKb();
    times.empty = headless.run("item import, empty ITEM", 0, "ITEM");
    const long peakKb = bench::peakRssKb();
    const QString packingFile = headless.packing.databasePath();
    if (!floorFile.isEmpty()) {
        test::createPackingDatabase(floorFile);
        floor.empty = bench::itemImportFloor(headless.erpConnection, floorFile, packingFile);
        report("floor: empty ITEM", headless.table.recordCount(), floor.empty);
    }
    times.updates = headless.run("item import again, all updates", 0, "ITEM");
    if (!floorFile.isEmpty()) {
        floor.updates = bench::itemImportFloor(headless.erpConnection, floorFile, packingFile);
        report("floor: again, all updates", headless.table.recordCount(), floor.updates);
        std::printf("item import against its floor, %d products:\n", headless.table.recordCount());
        reportAgainstFloor("empty ITEM", times.empty, floor.empty);
        reportAgainstFloor("all updates", times.updates, floor.updates);
        // The file as the packing line's software finds it once the log is checkpointed.
        sqlite3* db = nullptr;
        sqlite3_open(packingFile.toUtf8().constData(), &db);
        sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        const double fileMiB = double(QFileInfo(packingFile).size()) / (1 << 20);
        std::printf(
            "  peak rss of the import into an empty ITEM %.1f MiB (%.1f MiB before it), "
            "packing file %.1f MiB: %.2f x the file (goal <= 2)\n",
            peakKb / 1024.0, rssBefore / 1024.0, fileMiB, peakKb / 1024.0 / fileMiB);
    }
    return times;
}

// The item import through the window's import button, on a program folder of its own naming the
// same ERP database: first into an empty ITEM, then over the rows it left.
ItemTimes windowItemImport(const QString& path, const QString& erpDatabase,
                           const ItemTimes& headless) {
    QDir().mkpath(path);
    test::createPackingDatabase(path + QStringLiteral("/packing.db"));
    test::writeDataLink(path, QStringLiteral("packing.db"));
    test::writeErpConfig(path, erpDatabase);
    bench::releaseFreedMemory();
    const auto window = bench::showItemsWindow(path);
    // The window has an ERP connection of its own: warmed as the headless one was.
    fetchItemResult(window->erpResult());
    window->erpResult().close();
    ItemTimes times;
    times.empty = bench::timeThroughWindow(*window, &TFormKelvara::SpeedButton1Click);
    const int rows = window->currentTable().recordCount();
    report("window: item import, empty ITEM", rows, times.empty);
    times.updates = bench::timeThroughWindow(*window, &TFormKelvara::SpeedButton1Click);
    report("window: item import again, updates", window->currentTable().recordCount(),
           times.updates);
    reportRatio("window / headless:", times, headless);
    return times;
}

// The work-order import twice, then the ERP's own share of that work (OrderImportFloor.h),
// all after a first run of that share: the engine's first run of a query costs more.
void orderImports(HeadlessImports& headless, const char* what) {
    std::printf("warm-up: ");
    bench::orderErpFloor(headless.erpConnection, headless.sources.dateText);
    const Elapsed first = headless.run(what, 2, "[order]");
    const Elapsed again = headless.run("  again, appends", 2, "[order]");
    const Elapsed floor = bench::orderErpFloor(headless.erpConnection, headless.sources.dateText);
    std::printf("  kelvara/floor %.2f, %.2f wall\n", first.wall / floor.wall,
                again.wall / floor.wall);
}

// The work-order import headless, the ERP database reached over TCP through the server on
// loopback, into a packing file of its own.
void loopbackOrderImport(const QString& path, const QString& erpDatabase) {
    QDir().mkpath(path);
    test::shareWithServer(erpDatabase);
    test::writeErpConfig(path, QStringLiteral("localhost:") + erpDatabase,
                         test::loopbackServerPassword());
    test::createPackingDatabase(path + QStringLiteral("/pack.db"));
    HeadlessImports loopback(path);
    orderImports(loopback, "work-order import over loopback");
}

}  // namespace

int main(int argc, char** argv) {
    bench::useOffscreenPlatform();
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
    const QString imports =
        argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("items,stores,orders,window");
    test::TempFolder folder;
    const QString erpDatabase = buildErpFolder(folder.path(), n);
    ItemTimes items;
    {
        HeadlessImports headless(folder.path());
        if (imports.contains(u"stores")) {
            headless.run("store import, empty shop", 1, "shop");
            headless.run("store import again, all updates", 1, "shop");
        }
        if (imports.contains(u"orders")) orderImports(headless, "work-order import");
        if (imports.contains(u"items")) {
            items = headlessItemImport(headless, folder.file(QStringLiteral("floor.db")));
        }
    }
    // The server opens the file once this process's own engine has let it go.
    if (imports.contains(u"loopback")) {
        loopbackOrderImport(folder.file(QStringLiteral("loopback")), erpDatabase);
    }
    if (!imports.contains(u"items") || !imports.contains(u"window")) {
        return 0;
    }

    // Through the window, at N and at N/2, each against the headless import of its size.
    std::printf("\nthrough the window (platform %s)\n", qPrintable(QApplication::platformName()));
    const ItemTimes window =
        windowItemImport(folder.file(QStringLiteral("window")), erpDatabase, items);
    std::printf("\n");
    const int half = n / 2;
    const QString halfFolder = folder.file(QStringLiteral("half"));
    const QString halfDatabase = buildErpFolder(halfFolder, half);
    ItemTimes halfItems;
    {
        bench::releaseFreedMemory();
        HeadlessImports halfHeadless(halfFolder);
        halfItems = headlessItemImport(halfHeadless);
    }
    const ItemTimes halfWindow =
        windowItemImport(halfFolder + QStringLiteral("/window"), halfDatabase, halfItems);

    // Linear cost doubles the time with the rows; quadratic cost quadruples it.
    std::printf("\nitem import, %d rows against %d (2.00 linear, 4.00 quadratic):\n", n, half);
    const auto growth = [](const char* what, const ItemTimes& full, const ItemTimes& part) {
        std::printf("  %-10s time x %.2f empty, x %.2f updates; cpu x %.2f, x %.2f\n", what,
                    full.empty.wall / part.empty.wall, full.updates.wall / part.updates.wall,
                    full.empty.cpu / part.empty.cpu, full.updates.cpu / part.updates.cpu);
    };
    growth("headless", items, halfItems);
    growth("window", window, halfWindow);
    // What the window adds to each row, in CPU time: the same at both sizes when it is linear.
    const auto extra = [](const Elapsed& w, const Elapsed& h, int rows) {
        return 1e6 * (w.cpu - h.cpu) / rows;
    };
    std::printf(
        "  window's cpu per row: %.1f / %.1f us at %d, %.1f / %.1f us at %d "
        "(empty / updates)\n",
        extra(window.empty, items.empty, n), extra(window.updates, items.updates, n), n,
        extra(halfWindow.empty, halfItems.empty, half),
        extra(halfWindow.updates, halfItems.updates, half), half);
    reportRatio("window / headless at N:", window, items);
    reportRatio("window / headless at N/2:", halfWindow, halfItems);
    return 0;
}
