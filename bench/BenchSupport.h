#pragma once

// What the benchmarks share: the clocks, the memory figures, and the window shown offscreen.

#include <malloc.h>
#include <sys/resource.h>

#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QTabWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "app/EventGuard.h"
#include "app/FrmKelvara.h"
#include "app/MessageBox.h"

namespace kelvara::bench {

// The item import's peak RSS over what its process held before, against the packing file, is
// held to this at kMemoryGoalRows products. Below that the ERP engine's page cache, a fixed
// 16 MiB or so that a run without products never fills, outweighs the rows.
constexpr double kMemoryGoal = 2;
constexpr int kMemoryGoalRows = 1000000;

// "goal <= 2: holds" or "FAILS", or where the goal is set when products are fewer.
inline QByteArray memoryGoalText(double overFile, int products) {
    if (products < kMemoryGoalRows) {
        return QByteArray("the goal of ") + QByteArray::number(kMemoryGoal) + " x is set at " +
               QByteArray::number(kMemoryGoalRows) + " products";
    }
    return QByteArray("goal <= ") + QByteArray::number(kMemoryGoal) +
           (overFile <= kMemoryGoal ? ": holds" : ": FAILS");
}

// Wall time, and the CPU time of every thread of the process: on a shared machine the second
// shows the work when the first also shows the waiting.
struct Elapsed {
    double wall = 0;
    double cpu = 0;
    Elapsed operator+(const Elapsed& other) const { return {wall + other.wall, cpu + other.cpu}; }
};

inline double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

inline Elapsed measure(const std::function<void()>& action) {
    const double cpu = processCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    action();
    return {double(timer.nsecsElapsed()) / 1e9, processCpuSeconds() - cpu};
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

inline double seconds(const std::function<void()>& action) { return measure(action).wall; }

inline long maxRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The resident set now and its peak, from the kernel's own figures (VmRSS, VmHWM), in KiB.
inline long statusKb(const char* field) {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    long kb = -1;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            kb = std::atol(line + length + 1);
            break;
        }
    }
    std::fclose(status);
    return kb;
}
inline long currentRssKb() { return statusKb("VmRSS"); }
inline long peakRssKb() { return statusKb("VmHWM"); }
// Starts the peak anew from the resident set now (Linux 4.0 and later).
inline void resetPeakRss() {
    if (FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
}

// Hands the freed rows of a finished run back, so the next run meets fresh memory as the first
// did, whichever comes first.
inline void releaseFreedMemory() { malloc_trim(0); }

// Before the QApplication: the window is measured, not looked at; a set platform is kept.
inline void useOffscreenPlatform() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // A box would block the run; it is counted instead and ends the benchmark.
    MessageBox::setHeadless(true);
}

// The window on programFolder at its designed size, shown on the Items tab with its grids laid out.
inline std::unique_ptr<TFormKelvara> showItemsWindow(const QString& programFolder) {
    auto window = std::make_unique<TFormKelvara>(programFolder);
    window->show();
    window->findChild<QTabWidget*>(QStringLiteral("PageControl1"))->setCurrentIndex(0);
    // The window reads its table once it has been painted.
    QElapsedTimer waited;
    waited.start();
    while (!window->currentTable().active() && waited.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QApplication::processEvents();
    return window;
}

// The time of one button's handler, guarded as a click is, plus the view work it queued, as the
// event loop runs it before the next input. A box means the command failed: no figure then.
inline Elapsed timeThroughWindow(TFormKelvara& window, void (TFormKelvara::*handler)(QObject*)) {
    MessageBox::clearShown();
    const Elapsed time = measure([&] {
        runGuarded(&window, [&] { (window.*handler)(&window); });
        QApplication::processEvents();
    });
    if (!MessageBox::shown().isEmpty()) {
        std::fprintf(stderr, "the window showed: %s\n",
                     qPrintable(MessageBox::shown().first().text));
        std::exit(1);
    }
    return time;
}

}  // namespace kelvara::bench
