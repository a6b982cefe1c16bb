// Rows per second of the three imports over generated databases. The item import is held
// against its floor (ItemImportFloor.h) and the window's import against the headless one, side
// by side in rounds, alternating whether kelvara or its floor runs first: into an empty ITEM and
// again over its rows, each run opening the table inside the clock, with the peak resident set of
// the first over what the process held before it against the packing file's size; the window's
// at N and at N/2 as well. bench_item_step times the same step as processes.
//
//   bench_import [N [IMPORTS [ROUNDS]]]
//   N products (default 100000), N/50 customers, N order lines of one date; IMPORTS lists what
//   to run, of "items", "stores", "orders" and "window" (default all four; "window" needs
//   "items"), and "loopback": the work-order import with the ERP database reached through the
//   tests' Firebird server on loopback (tools/firebird-server.sh start, as root). ROUNDS (default
//   3) is how many rounds of the item and work-order imports run, each holding kelvara, its floor
//   and the window side by side.

#include <sqlite3.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "GeneratedErp.h"
#include "ItemImportFloor.h"
#include "OrderImportFloor.h"
#include "app/FrmKelvara.h"
#include "db/erp/ErpConnection.h"
#include "db/erp/ErpQuery.h"
#include "db/packing/PackingConnection.h"
#include "db/packing/PackingDataSet.h"
#include "import/ErpQueries.h"
#include "import/ImportCommand.h"
#include "support/ErpFixture.h"
#include "support/PackingFixture.h"
#include "support/TempFolder.h"
#include "util/Clock.h"

using namespace kelvara;
using bench::Elapsed;
using bench::maxRssKb;
using bench::measure;
using bench::median;
using bench::seconds;

namespace {

// openingWall: of the time, the table's opening, when the run opened it.
void report(const char* what, int rows, const Elapsed& time, double openingWall = -1) {
    std::printf("%-34s %8d rows %8.3f s %10.0f rows/s   cpu %7.3f s   max rss %ld KiB", what, rows,
                time.wall, rows / time.wall, time.cpu, maxRssKb());
    if (openingWall >= 0) std::printf("   open %.3f s", openingWall);
    std::printf("\n");
}

// A headless run: the table's opening, which reads every row it holds, and the import.
struct StepTime {
    Elapsed opening;
    Elapsed import;
    Elapsed step() const { return opening + import; }
};

// The imports as the batch mode runs them: on their own components, no window.
struct HeadlessImports {
    explicit HeadlessImports(const QString& programFolder)
        : erpConnection(programFolder),
          erp(erpConnection, QStringLiteral("ClientDataSet1"), RegionalSettings{}),
          table(packing),
          sources{erp, table, QStringLiteral("2024/05/01"), clock} {
        packing.setConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + programFolder +
                                    QStringLiteral("/pack.db"));
        erpConnection.open();
    }

    // Opens the table inside the clock, as the batch step does before it imports: reading every
    // row the table holds is part of the wait.
    StepTime run(const char* what, int tab, const char* tableName) {
        table.close();
        table.setCommandText(QStringLiteral("select * from ") + QLatin1String(tableName));
        StepTime time;
        time.opening = measure([&] { table.open(); });
        time.import = measure([&] { rows = runImport(tab, sources); });
        report(what, rows, time.step(), time.opening.wall);
        return time;
    }

    ErpConnection erpConnection;
    ErpQuery erp;
    PackingConnection packing;
    PackingDataSet table;
    const SystemClock clock;
    ImportSources sources;
    int rows = 0;  // written by the last run
};

struct ItemTimes {
    Elapsed empty;
    Elapsed updates;
};

// One round of the item import: kelvara headless, its floor and the window, each into an empty
// ITEM of its own and then again over its rows. The window's button finds its table open, so it
// is held against the headless import alone.
struct ItemRound {
    ItemTimes kelvara;
    ItemTimes kelvaraImport;
    ItemTimes floor;
    ItemTimes window;
};

// The item import's own query, run anew.
Elapsed fetchItemResult(ErpQuery& erp) {
    return measure([&erp] {
        erp.close();
        erp.setCommandText(kItemQuery);
        erp.open();
    });
}

// A figure of each round, taken from its times.
using RoundFigure = std::function<double(const ItemRound&)>;

// One side's wall or CPU time of one run.
RoundFigure timeOf(ItemTimes ItemRound::*side, Elapsed ItemTimes::*run, double Elapsed::*clock) {
    return [=](const ItemRound& round) { return ((round.*side).*run).*clock; };
}

double medianOf(const std::vector<ItemRound>& rounds, const RoundFigure& figure) {
    std::vector<double> values;
    for (const ItemRound& round : rounds) values.push_back(figure(round));
    return median(values);
}

double bestOf(const std::vector<ItemRound>& rounds, const RoundFigure& figure) {
    double best = figure(rounds.front());
    for (const ItemRound& round : rounds) best = std::min(best, figure(round));
    return best;
}

// One run's ratio of one side against the other, wall or CPU: round by round, their median,
// and the best of each side against each other.
void printRatios(const char* what, const std::vector<ItemRound>& rounds, Elapsed ItemTimes::*run,
                 ItemTimes ItemRound::*of, ItemTimes ItemRound::*against, double Elapsed::*clock) {
    const RoundFigure ofTime = timeOf(of, run, clock);
    const RoundFigure againstTime = timeOf(against, run, clock);
    const auto ratio = [&](const ItemRound& round) { return ofTime(round) / againstTime(round); };
    std::printf("  %-18s", what);
    for (const ItemRound& round : rounds) std::printf(" %5.2f", ratio(round));
    std::printf("   median %.2f, best against best %.2f\n", medianOf(rounds, ratio),
                bestOf(rounds, ofTime) / bestOf(rounds, againstTime));
}

// The peak resident set of the first import into an empty ITEM over what the process held before
// it (Qt, the engines, the connections), against the file it wrote as the packing line's software
// finds it once the log is checkpointed.
void reportPeakRss(long peakKb, long beforeKb, const QString& packingFile) {
    sqlite3* db = nullptr;
    sqlite3_open(packingFile.toUtf8().constData(), &db);
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    int products = 0;
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM ITEM", -1, &count, nullptr);
    if (count && sqlite3_step(count) == SQLITE_ROW) products = sqlite3_column_int(count, 0);
    sqlite3_finalize(count);
    sqlite3_close(db);
    const double fileMiB = double(QFileInfo(packingFile).size()) / (1 << 20);
    const double overMiB = (peakKb - beforeKb) / 1024.0;
    std::printf(
        "  peak rss of the import into an empty ITEM %.1f MiB, %.1f MiB over the %.1f MiB the "
        "process held before it; packing file %.1f MiB: %.2f x the file over what it held "
        "(%s)\n",
        peakKb / 1024.0, overMiB, beforeKb / 1024.0, fileMiB, overMiB / fileMiB,
        bench::memoryGoalText(overMiB / fileMiB, products).constData());
}

// The item import through the window's import button, on a program folder of its own naming the
// same ERP database: first into an empty ITEM, then over the rows it left.
ItemTimes windowItemImport(const QString& path, const QString& erpDatabase) {
    QDir().mkpath(path);
    test::createPackingDatabase(path + QStringLiteral("/packing.db"));
    test::writeDataLink(path, QStringLiteral("packing.db"));
    test::writeErpConfig(path, erpDatabase);
    bench::releaseFreedMemory();
    const auto window = bench::showItemsWindow(path);
    // The window has an ERP connection of its own: its first query is not measured either.
    fetchItemResult(window->erpResult());
    window->erpResult().close();
    ItemTimes times;
    times.empty = bench::timeThroughWindow(*window, &TFormKelvara::SpeedButton1Click);
    const int rows = window->currentTable().recordCount();
    report("window: item import, empty ITEM", rows, times.empty);
    times.updates = bench::timeThroughWindow(*window, &TFormKelvara::SpeedButton1Click);
    report("window: item import again, updates", window->currentTable().recordCount(),
           times.updates);
    return times;
}

// Rounds of the item import on the ERP database buildErpFolder made in erpFolder, each round on
// program folders of its own there: headless into an empty ITEM and again, the floor doing the same
// beside each (withFloor), and the window doing the same (withWindow). On a shared machine one run
// can take half as long again as the next for the same work, so each round holds its runs side
// by side, and the figures are the rounds' own, their median and the best runs' against each
// other.
std::vector<ItemRound> itemRounds(const QString& erpFolder, const QString& erpDatabase, int rounds,
                                  bool withFloor, bool withWindow) {
    std::vector<ItemRound> results;
    long peakKb = 0;
    long rssBefore = 0;
    QString firstPackingFile;
    for (int r = 0; r < rounds; ++r) {
        const QString path = erpFolder + QStringLiteral("/round%1").arg(r + 1);
        QDir().mkpath(path);
        test::writeErpConfig(path, erpDatabase);
        test::createPackingDatabase(path + QStringLiteral("/pack.db"));
        std::printf("round %d\n", r + 1);
        ItemRound round;
        {
            HeadlessImports headless(path);
            if (r == 0) {
                // The engine's first run of a query on a fresh database costs more than any later
                // one. Every measured run fetches after this one, so that none pays for warming.
                const Elapsed warmUp = fetchItemResult(headless.erp);
                report("warm-up: first fetch of the items", headless.erp.recordCount(), warmUp);
                headless.erp.close();
            }
            // Rounds alternate which side runs first. The floor takes its constant columns from
            // the first round's import, which runs first.
            const QString floorFile = path + QStringLiteral("/floor.db");
            if (withFloor) test::createPackingDatabase(floorFile);
            const auto floorRun = [&](const char* what, Elapsed& time) {
                if (!withFloor) return;
                const bench::FloorRun floor =
                    bench::itemImportFloor(headless.erpConnection, floorFile, firstPackingFile);
                report(what, floor.rows, floor.time);
                time = floor.time;
            };
            const auto sideBySide = [kelvaraFirst = r % 2 == 0](
                                        const std::function<void()>& kelvaraSide,
                                        const std::function<void()>& floorSide) {
                (kelvaraFirst ? kelvaraSide : floorSide)();
                (kelvaraFirst ? floorSide : kelvaraSide)();
            };
            sideBySide(
                [&] {
                    bench::releaseFreedMemory();
                    bench::resetPeakRss();
                    if (r == 0) rssBefore = bench::currentRssKb();
                    const StepTime empty = headless.run("item import, empty ITEM", 0, "ITEM");
                    round.kelvara.empty = empty.step();
                    round.kelvaraImport.empty = empty.import;
                    if (r == 0) {
                        peakKb = bench::peakRssKb();
                        firstPackingFile = headless.packing.databasePath();
                    }
                },
                [&] { floorRun("floor: empty ITEM", round.floor.empty); });
            sideBySide(
                [&] {
                    const StepTime updates =
                        headless.run("item import again, all updates", 0, "ITEM");
                    round.kelvara.updates = updates.step();
                    round.kelvaraImport.updates = updates.import;
                },
                [&] { floorRun("floor: again, all updates", round.floor.updates); });
        }
        if (withWindow)
            round.window = windowItemImport(path + QStringLiteral("/window"), erpDatabase);
        results.push_back(round);
    }
    const auto ratios = [&](ItemTimes ItemRound::*of, ItemTimes ItemRound::*against) {
        printRatios("empty ITEM, wall", results, &ItemTimes::empty, of, against, &Elapsed::wall);
        printRatios("empty ITEM, cpu", results, &ItemTimes::empty, of, against, &Elapsed::cpu);
        printRatios("updates, wall", results, &ItemTimes::updates, of, against, &Elapsed::wall);
        printRatios("updates, cpu", results, &ItemTimes::updates, of, against, &Elapsed::cpu);
    };
    if (withFloor) {
        std::printf(
            "item import against its floor, round by round (kelvara/floor; goal <= 1.3):\n");
        ratios(&ItemRound::kelvara, &ItemRound::floor);
        reportPeakRss(peakKb, rssBefore, firstPackingFile);
    }
    if (withWindow) {
        std::printf("window / headless, round by round (goal <= 1.1):\n");
        ratios(&ItemRound::window, &ItemRound::kelvaraImport);
    }
    return results;
}

// Rounds of the work-order import, the first into an empty table and the rest appending, each
// followed by the ERP's own share of that work (OrderImportFloor.h); all after a first run of
// that share, since the engine's first run of a query costs more.
void orderImports(HeadlessImports& headless, const char* what, int rounds) {
    std::printf("warm-up: ");
    bench::orderErpFloor(headless.erpConnection, headless.sources.dateText);
    std::vector<double> ratios;
    std::vector<double> rates;
    for (int r = 0; r < rounds; ++r) {
        // The import alone, against the ERP's share of its work.
        const Elapsed import =
            headless.run(r == 0 ? what : "  again, appends", 2, "[order]").import;
        rates.push_back(headless.rows / import.wall);
        const Elapsed floor =
            bench::orderErpFloor(headless.erpConnection, headless.sources.dateText);
        ratios.push_back(import.wall / floor.wall);
    }
    std::printf("  kelvara/floor, wall, round by round:");
    for (const double ratio : ratios) std::printf(" %.2f", ratio);
    std::printf("   median %.2f; median rate %.0f rows/s (goal >= 100000)\n", median(ratios),
                median(rates));
}

// The work-order import headless, the ERP database reached over TCP through the server on
// loopback, into a packing file of its own.
void loopbackOrderImport(const QString& path, const QString& erpDatabase, int rounds) {
    QDir().mkpath(path);
    test::shareWithServer(erpDatabase);
    test::writeErpConfig(
        path, QStringLiteral("localhost/%1:%2").arg(test::loopbackServerPort()).arg(erpDatabase),
        test::loopbackServerPassword());
    test::createPackingDatabase(path + QStringLiteral("/pack.db"));
    HeadlessImports loopback(path);
    orderImports(loopback, "work-order import over loopback", rounds);
}

}  // namespace

int main(int argc, char** argv) {
    bench::useOffscreenPlatform();
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
    const QString imports =
        argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("items,stores,orders,window");
    const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 3);
    const bool items = imports.contains(u"items");
    const bool window = items && imports.contains(u"window");
    test::TempFolder folder;
    const QString erpDatabase = bench::buildErpFolder(folder.path(), n);
    {
        HeadlessImports headless(folder.path());
        if (imports.contains(u"stores")) {
            headless.run("store import, empty shop", 1, "shop");
            headless.run("store import again, all updates", 1, "shop");
        }
        if (imports.contains(u"orders")) orderImports(headless, "work-order import", rounds);
    }
    std::vector<ItemRound> full;
    if (items) {
        if (window) {
            std::printf("the window on platform %s\n", qPrintable(QApplication::platformName()));
        }
        full = itemRounds(folder.path(), erpDatabase, rounds, true, window);
    }
    if (window) {
        // At N/2 as well: linear cost doubles the time with the rows, quadratic cost quadruples it.
        std::printf("\n");
        const int half = n / 2;
        const QString halfFolder = folder.file(QStringLiteral("half"));
        const QString halfDatabase = bench::buildErpFolder(halfFolder, half);
        const std::vector<ItemRound> halves =
            itemRounds(halfFolder, halfDatabase, rounds, false, true);
        std::printf("\nitem import, %d rows against %d, medians (2.00 linear, 4.00 quadratic):\n",
                    n, half);
        const auto growth = [&](const char* what, ItemTimes ItemRound::*of) {
            const auto time = [&](const std::vector<ItemRound>& runs, Elapsed ItemTimes::*run,
                                  double Elapsed::*clock) {
                return medianOf(runs, timeOf(of, run, clock));
            };
            std::printf("  %-10s time x %.2f empty, x %.2f updates; cpu x %.2f, x %.2f\n", what,
                        time(full, &ItemTimes::empty, &Elapsed::wall) /
                            time(halves, &ItemTimes::empty, &Elapsed::wall),
                        time(full, &ItemTimes::updates, &Elapsed::wall) /
                            time(halves, &ItemTimes::updates, &Elapsed::wall),
                        time(full, &ItemTimes::empty, &Elapsed::cpu) /
                            time(halves, &ItemTimes::empty, &Elapsed::cpu),
                        time(full, &ItemTimes::updates, &Elapsed::cpu) /
                            time(halves, &ItemTimes::updates, &Elapsed::cpu));
        };
        growth("headless", &ItemRound::kelvaraImport);
        growth("window", &ItemRound::window);
        // What the window adds to each row, in CPU time: the same at both sizes when it is linear.
        const auto extra = [](const std::vector<ItemRound>& runs, Elapsed ItemTimes::*run,
                              int rows) {
            return medianOf(runs, [&](const ItemRound& r) {
                return 1e6 * ((r.window.*run).cpu - (r.kelvaraImport.*run).cpu) / rows;
            });
        };
        std::printf(
            "  window's cpu per row, medians: %.1f / %.1f us at %d, %.1f / %.1f us at %d "
            "(empty / updates)\n",
            extra(full, &ItemTimes::empty, n), extra(full, &ItemTimes::updates, n), n,
            extra(halves, &ItemTimes::empty, half), extra(halves, &ItemTimes::updates, half), half);
    }
    // The server opens the file once this process's own engine has let it go.
    if (imports.contains(u"loopback")) {
        loopbackOrderImport(folder.file(QStringLiteral("loopback")), erpDatabase, rounds);
    }
    return 0;
}
