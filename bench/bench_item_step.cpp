// The item step as the batch operator waits for it: `kelvara import items` run as a process,
// first into an empty ITEM and then again over its rows (all updates), against its floor run as a
// process of its own (bench_item_floor) doing the same, preload of ITEM included. Rounds alternate
// which side runs first; the figures are the rounds' own and their medians. Peak RSS is given over
// each program's fixed start-up size: the same program doing the same step on an ERP database
// without products into an empty ITEM.
//
//   bench_item_step [N [ROUNDS]]
//   N products (default 100000), ROUNDS (default 5). Exits 1 when a goal does not hold.

#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "BenchSupport.h"
#include "GeneratedErp.h"
#include "support/ErpFixture.h"
#include "support/PackingFixture.h"
#include "support/TempFolder.h"

extern char** environ;

using namespace kelvara;

namespace {

constexpr double kTimeGoal = 1.3;  // kelvara / floor, wall, both runs

// One process's wall and CPU seconds (user and system, every thread) and its peak RSS in KiB.
struct Run {
    double wall = 0;
    double cpu = 0;
    long rssKb = 0;
};

double cpuSeconds(const rusage& usage) {
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs command with its output and errors into logFile; ends the benchmark when it fails.
Run runProcess(const QStringList& command, const QString& logFile) {
    std::vector<QByteArray> arguments;
    for (const QString& argument : command) arguments.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray log = logFile.toLocal8Bit();
    posix_spawn_file_actions_addopen(&actions, 1, log.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "%s: %s\n", argv[0], std::strerror(spawned));
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        std::perror("wait4");
        std::exit(1);
    }
    const Run run{double(timer.nsecsElapsed()) / 1e9, cpuSeconds(usage), usage.ru_maxrss};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        QFile output(logFile);
        output.open(QIODevice::ReadOnly);
        std::fprintf(stderr, "%s failed (status %d):\n%s", argv[0], status,
                     output.readAll().constData());
        std::exit(1);
    }
    return run;
}

// Makes path a program folder naming erpDatabase and, through its data link file, packing.db.
void makeProgramFolder(const QString& path, const QString& erpDatabase) {
    QDir().mkpath(path);
    test::writeErpConfig(path, erpDatabase);
    test::writeDataLink(path, QStringLiteral("packing.db"));
}

QString packingFileOf(const QString& folder) { return folder + QStringLiteral("/packing.db"); }

// Lays out the folder's packing.db anew, without rows.
void emptyPackingFile(const QString& folder) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        QFile::remove(packingFileOf(folder) + QLatin1String(suffix));
    }
    test::createPackingDatabase(packingFileOf(folder));
}

int itemRows(const QString& packingFile) {
    sqlite3* db = nullptr;
    int rows = -1;
    if (sqlite3_open_v2(packingFile.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* count = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM ITEM", -1, &count, nullptr);
        if (count && sqlite3_step(count) == SQLITE_ROW) rows = sqlite3_column_int(count, 0);
        sqlite3_finalize(count);
    }
    sqlite3_close(db);
    return rows;
}

// The file's size with its log, as the packing line's software finds it.
double fileMiB(const QString& packingFile) {
    return double(QFileInfo(packingFile).size() +
                  QFileInfo(packingFile + QStringLiteral("-wal")).size()) /
           (1 << 20);
}

double mib(double kb) { return kb / 1024; }

// One side of the comparison: how to run it on a program folder.
struct Side {
    const char* name;
    std::function<QStringList(const QString& folder)> command;
};

struct Runs {
    std::vector<Run> empty;
    std::vector<Run> updates;
};

template <typename Figure>
double medianOf(const std::vector<Run>& runs, Figure figure) {
    std::vector<double> values;
    for (const Run& run : runs) values.push_back(figure(run));
    return bench::median(values);
}

// The ratio of one run of kelvara against the floor's, round by round, and their median.
double printRatios(const char* what, const std::vector<Run>& kelvara, const std::vector<Run>& floor,
                   double Run::*clock) {
    std::vector<double> ratios;
    for (size_t r = 0; r < kelvara.size(); ++r) {
        ratios.push_back(kelvara[r].*clock / (floor[r].*clock));
    }
    std::printf("  %-18s", what);
    for (const double ratio : ratios) std::printf(" %5.2f", ratio);
    const double middle = bench::median(ratios);
    std::printf("   median %.2f", middle);
    return middle;
}

bool printGoal(double value, double goal) {
    const bool holds = value <= goal;
    std::printf("   goal <= %.1f: %s\n", goal, holds ? "holds" : "FAILS");
    return holds;
}

}  // namespace

int main(int argc, char** argv) {
    const QCoreApplication application(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 5);
    const QString kelvaraProgram = QStringLiteral(KELVARA_BINARY_DIR "/app/kelvara");
    const QString floorProgram =
        QCoreApplication::applicationDirPath() + QStringLiteral("/bench_item_floor");

    test::TempFolder work;
    const QString erpDatabase = bench::buildErpFolder(work.file(QStringLiteral("erp")), n);
    const QString noProducts =
        test::createErpDatabase(work.path(), QStringLiteral("no-products"), {});
    // The warm-up's file gives the floor its constant columns.
    const QString warmUpFolder = work.file(QStringLiteral("warm-up"));
    const QString templateFile = packingFileOf(warmUpFolder);
    const Side kelvara{"kelvara", [&](const QString& folder) {
                           return QStringList{kelvaraProgram, QStringLiteral("--folder"), folder,
                                              QStringLiteral("import"), QStringLiteral("items")};
                       }};
    const Side floor{"floor", [&](const QString& folder) {
                         return QStringList{floorProgram, folder, templateFile};
                     }};
    const QString log = work.file(QStringLiteral("run.log"));
    const auto run = [&](const Side& side, const QString& folder) {
        return runProcess(side.command(folder), log);
    };

    // The engine's first run of the query on a fresh database costs more than any later one.
    makeProgramFolder(warmUpFolder, erpDatabase);
    emptyPackingFile(warmUpFolder);
    const Run warmUp = run(kelvara, warmUpFolder);
    std::printf("warm-up: kelvara into an empty ITEM %.3f s, %d rows\n", warmUp.wall,
                itemRows(templateFile));

    // Start-up: each side on the ERP database without products, into an empty ITEM.
    const QString startUpFolder = work.file(QStringLiteral("start-up"));
    makeProgramFolder(startUpFolder, noProducts);
    std::vector<Run> kelvaraStartUp;
    std::vector<Run> floorStartUp;
    for (int r = 0; r < rounds; ++r) {
        for (const bool kelvaraTurn : {r % 2 == 0, r % 2 != 0}) {
            emptyPackingFile(startUpFolder);
            if (kelvaraTurn) {
                kelvaraStartUp.push_back(run(kelvara, startUpFolder));
            } else {
                floorStartUp.push_back(run(floor, startUpFolder));
            }
        }
    }
    const double kelvaraFixedKb = medianOf(kelvaraStartUp, [](const Run& r) { return r.rssKb; });
    const double floorFixedKb = medianOf(floorStartUp, [](const Run& r) { return r.rssKb; });
    std::printf(
        "start-up without products, medians of %d: kelvara %.3f s, RSS %.1f MiB; floor %.3f s, "
        "RSS %.1f MiB\n",
        rounds, medianOf(kelvaraStartUp, [](const Run& r) { return r.wall; }), mib(kelvaraFixedKb),
        medianOf(floorStartUp, [](const Run& r) { return r.wall; }), mib(floorFixedKb));

    const QString kelvaraFolder = work.file(QStringLiteral("kelvara"));
    const QString floorFolder = work.file(QStringLiteral("floor"));
    makeProgramFolder(kelvaraFolder, erpDatabase);
    makeProgramFolder(floorFolder, erpDatabase);
    Runs kelvaraRuns;
    Runs floorRuns;
    double packingMiB = 0;
    for (int r = 0; r < rounds; ++r) {
        const bool kelvaraFirst = r % 2 == 0;
        std::printf("round %d, %s first\n", r + 1, kelvaraFirst ? "kelvara" : "floor");
        emptyPackingFile(kelvaraFolder);
        emptyPackingFile(floorFolder);
        for (std::vector<Run> Runs::*step : {&Runs::empty, &Runs::updates}) {
            for (const bool kelvaraTurn : {kelvaraFirst, !kelvaraFirst}) {
                const Side& side = kelvaraTurn ? kelvara : floor;
                const QString& folder = kelvaraTurn ? kelvaraFolder : floorFolder;
                const Run done = run(side, folder);
                ((kelvaraTurn ? kelvaraRuns : floorRuns).*step).push_back(done);
                std::printf("  %-7s %-12s %8d rows %7.3f s   cpu %7.3f s   peak RSS %6.1f MiB\n",
                            side.name, step == &Runs::empty ? "empty ITEM" : "all updates",
                            itemRows(packingFileOf(folder)), done.wall, done.cpu, mib(done.rssKb));
            }
            if (step == &Runs::empty) packingMiB = fileMiB(packingFileOf(kelvaraFolder));
        }
    }

    std::printf("kelvara / floor, round by round (N = %d):\n", n);
    bool held = true;
    held &= printGoal(
        printRatios("empty ITEM, wall", kelvaraRuns.empty, floorRuns.empty, &Run::wall), kTimeGoal);
    printRatios("empty ITEM, cpu", kelvaraRuns.empty, floorRuns.empty, &Run::cpu);
    std::printf("\n");
    held &= printGoal(
        printRatios("all updates, wall", kelvaraRuns.updates, floorRuns.updates, &Run::wall),
        kTimeGoal);
    printRatios("all updates, cpu", kelvaraRuns.updates, floorRuns.updates, &Run::cpu);
    std::printf("\n");

    const auto peakOverStartUp = [](const std::vector<Run>& runs, double fixedKb) {
        return mib(medianOf(runs, [](const Run& r) { return r.rssKb; }) - fixedKb);
    };
    std::printf(
        "peak RSS over start-up, medians: empty ITEM kelvara %.1f MiB, floor %.1f MiB; all "
        "updates kelvara %.1f MiB, floor %.1f MiB\n",
        peakOverStartUp(kelvaraRuns.empty, kelvaraFixedKb),
        peakOverStartUp(floorRuns.empty, floorFixedKb),
        peakOverStartUp(kelvaraRuns.updates, kelvaraFixedKb),
        peakOverStartUp(floorRuns.updates, floorFixedKb));
    const double overFile = peakOverStartUp(kelvaraRuns.empty, kelvaraFixedKb) / packingMiB;
    std::printf(
        "  kelvara into an empty ITEM over start-up against the packing file of %.1f MiB: "
        "%.2f x the file",
        packingMiB, overFile);
    std::printf("   %s\n", bench::memoryGoalText(overFile, n).constData());
    held &= n < bench::kMemoryGoalRows || overFile <= bench::kMemoryGoal;
    // The goals are set from 100,000 products on; a smaller run (the tests' tiny one) shows
    // only that the programs work, however far the start-up of a process weighs there.
    constexpr int kSmallestGoalRows = 100000;
    return held || n < kSmallestGoalRows ? 0 : 1;
}
