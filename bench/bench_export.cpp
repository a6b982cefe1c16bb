// Times the export of an ITEM table against the sqlite3 command line writing the same rows as
// CSV, and the same export through the window's save button with the grids showing the rows; prints
// the figures. Usage: bench_export [rows]   (default 100000)
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "BenchSupport.h"
#include "ItemRows.h"
#include "app/FrmKelvara.h"
#include "db/packing/PackingConnection.h"
#include "db/packing/PackingDataSet.h"
#include "export/ProgressDisplay.h"
#include "export/TextExport.h"
#include "support/PackingFixture.h"
#include "support/TempFolder.h"
#include "util/Clock.h"

namespace {

using namespace kelvara;

class CountingProgress final : public ProgressDisplay {
public:
    void setMaximum(int value) override { maximum_ = value; }
    int position() const override { return position_; }
    void setPosition(int value) override { position_ = value; }

private:
    int maximum_ = 0;
    int position_ = 0;
};

double milliseconds(const QElapsedTimer& timer) { return timer.nsecsElapsed() / 1e6; }

constexpr int kRounds = 6;  // even: window and command go first equally often

struct Figures {
    double open = 1e300;
    double exportCommand = 1e300;
    double exportCpu = 1e300;
    double walk = 1e300;
    double cli = 1e300;

    void keepBest(const Figures& round) {
        open = std::min(open, round.open);
        exportCommand = std::min(exportCommand, round.exportCommand);
        exportCpu = std::min(exportCpu, round.exportCpu);
        walk = std::min(walk, round.walk);
        cli = std::min(cli, round.cli);
    }
};

}  // namespace

int main(int argc, char** argv) {
    bench::useOffscreenPlatform();
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    test::TempFolder folder;
    QDir(folder.path()).mkdir(QStringLiteral("txt"));
    // The command exports into a program folder of its own, so that neither export replaces the
    // other's file when both fall in one second: the kernel's freeing the replaced file's pages
    // would be charged to the second.
    const QString commandFolder = folder.file(QStringLiteral("command"));
    QDir().mkpath(commandFolder + QStringLiteral("/txt"));
    const auto removeExports = [&] {
        for (const QString& txt : {folder.file(QStringLiteral("txt")), commandFolder + "/txt"}) {
            QDir dir(txt);
            for (const QString& name : dir.entryList({QStringLiteral("*.TXT")}, QDir::Files)) {
                dir.remove(name);
            }
        }
    };
    const QString database = folder.file(QStringLiteral("pack.db"));
    test::createPackingDatabase(database);
    QElapsedTimer timer;
    timer.start();
    bench::fillItems(database, rows);
    std::printf("rows: %d (filled in %.0f ms)\n", rows, milliseconds(timer));

    PackingConnection connection;
    connection.setConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + database);
    PackingDataSet table(connection);
    table.setCommandText(QStringLiteral("SELECT * FROM ITEM"));
    CountingProgress progress;
    const SystemClock clock;
    const QString csv = folder.file(QStringLiteral("sqlite3.csv"));
    QString exported;
    // The first round meets fresh memory, as the first export after start does; the best of
    // the rounds is the least disturbed on a shared machine.
    Figures first;
    Figures best;
    // The save button on the Items tab of a window on the same folder, its grids on the rows and
    // the header line asked for, as the command writes it. Each round runs it right after the
    // command, so that both meet the machine alike.
    test::writeDataLink(folder.path(), QStringLiteral("pack.db"));
    const auto window = bench::showItemsWindow(folder.path());
    window->findChild<QCheckBox*>(QStringLiteral("CheckBox1"))->setChecked(true);
    if (window->dataSource().rowCount() != rows) {
        std::fprintf(stderr, "the grids show %d rows\n", window->dataSource().rowCount());
        return 1;
    }
    bench::Elapsed windowFirst;
    bench::Elapsed windowBest{1e300, 1e300};
    std::vector<double> windowRatios;

    // Memory of the first round over what the process held before it, in KiB.
    long startKb = 0;
    long tableKb = 0;
    long peakKb = 0;
    for (int round = 0; round < kRounds; ++round) {
        Figures figures;
        removeExports();  // those of the round before
        table.close();
        if (round == 0) {
            bench::releaseFreedMemory();
            bench::resetPeakRss();
            startKb = bench::currentRssKb();
        }
        timer.start();
        table.open();
        figures.open = milliseconds(timer);
        if (round == 0) tableKb = bench::currentRssKb() - startKb;

        // The two exports take turns at going first: the one after meets the page cache the
        // other filled, which costs its write more.
        const auto exportHeadless = [&] {
            const double cpu = bench::processCpuSeconds();
            timer.start();
            exported = exportCurrentTable(0, table, true, progress, commandFolder, clock,
                                          RegionalSettings{});
            figures.exportCommand = milliseconds(timer);
            figures.exportCpu = 1e3 * (bench::processCpuSeconds() - cpu);
            if (round == 0) peakKb = bench::peakRssKb() - startKb;
        };
        bench::Elapsed windowTime;
        const auto exportThroughWindow = [&] {
            windowTime = bench::timeThroughWindow(*window, &TFormKelvara::SpeedButton2Click);
        };
        if (round % 2 == 0) {
            exportHeadless();
            exportThroughWindow();
        } else {
            exportThroughWindow();
            exportHeadless();
        }
        if (round == 0) windowFirst = windowTime;
        windowBest = {std::min(windowBest.wall, windowTime.wall),
                      std::min(windowBest.cpu, windowTime.cpu)};
        windowRatios.push_back(1e3 * windowTime.wall / figures.exportCommand);

        // Where the command's time goes: the walk alone, its pieces dropped; the rest is the file.
        timer.start();
        exportText(table, true, progress, RegionalSettings{}, [](QByteArrayView) {});
        figures.walk = milliseconds(timer);

        QProcess cli;
        cli.setStandardOutputFile(csv);
        timer.start();
        cli.start(QStringLiteral("sqlite3"),
                  {QStringLiteral("-csv"), database, QStringLiteral("select * from ITEM")});
        if (!cli.waitForFinished(-1) || cli.exitCode() != 0) {
            std::fprintf(stderr, "sqlite3 failed\n");
            return 1;
        }
        figures.cli = milliseconds(timer);
        if (round == 0) first = figures;
        best.keepBest(figures);
    }

    const long fileKb = static_cast<long>(QFileInfo(exported).size() / 1024);
    std::printf(
        "memory of the first round: table held %ld MiB, export file %ld MiB, peak %ld MiB over "
        "the start (goal <= table + 32 MiB = %ld MiB)\n",
        tableKb / 1024, fileKb / 1024, peakKb / 1024, tableKb / 1024 + 32);
    std::printf("%-24s %10s   best of %d\n", "", "first", kRounds);
    const auto line = [&](const char* what, double Figures::*figure) {
        std::printf("%-24s %7.0f ms %7.0f ms\n", what, first.*figure, best.*figure);
    };
    line("open ITEM", &Figures::open);
    line("export command", &Figures::exportCommand);
    line("  its cpu time", &Figures::exportCpu);
    line("  walk, pieces dropped", &Figures::walk);
    line("sqlite3 -csv", &Figures::cli);
    const auto ratios = [](const Figures& f) {
        return std::pair((f.open + f.exportCommand) / f.cli, f.exportCommand / f.cli);
    };
    std::printf("ratio (open + export) / sqlite3: %.2f first, %.2f best (goal <= 1.0)\n",
                ratios(first).first, ratios(best).first);
    std::printf("ratio export command / sqlite3:  %.2f first, %.2f best\n", ratios(first).second,
                ratios(best).second);

    std::printf("%-24s %7.0f ms %7.0f ms   (platform %s)\n", "through the window",
                1e3 * windowFirst.wall, 1e3 * windowBest.wall,
                qPrintable(QApplication::platformName()));
    std::printf("%-24s %7.0f ms %7.0f ms\n", "  its cpu time", 1e3 * windowFirst.cpu,
                1e3 * windowBest.cpu);
    std::printf(
        "ratio window / export command: %.2f first, %.2f best (goal <= 1.1); cpu %.2f, %.2f\n",
        1e3 * windowFirst.wall / first.exportCommand, 1e3 * windowBest.wall / best.exportCommand,
        1e3 * windowFirst.cpu / first.exportCpu, 1e3 * windowBest.cpu / best.exportCpu);
    std::printf("  round by round:");
    for (const double ratio : windowRatios) std::printf(" %.2f", ratio);
    std::sort(windowRatios.begin(), windowRatios.end());
    std::printf("; median %.2f\n", (windowRatios[kRounds / 2 - 1] + windowRatios[kRounds / 2]) / 2);
    // The window's item file of the last round: the same bytes as the command's.
    const QFileInfo windowExported =
        QDir(folder.file(QStringLiteral("txt")))
            .entryInfoList({QStringLiteral("Item*.TXT")}, QDir::Files, QDir::Time)
            .value(0);
    std::printf("export file: %lld bytes, through the window %lld, sqlite3 file: %lld bytes\n",
                static_cast<long long>(QFileInfo(exported).size()),
                static_cast<long long>(windowExported.size()),
                static_cast<long long>(QFileInfo(csv).size()));
    std::printf("peak memory (ru_maxrss): %ld MiB\n", bench::maxRssKb() / 1024);
    return 0;
}
