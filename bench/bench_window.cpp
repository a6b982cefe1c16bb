// Times what the operator waits for in the window on large tables, and prints the figures with
// whether each goal holds:
// - the clear button on ITEM, from the first row and from the last, against the batch mode's
//   "clear items --yes" on the same file (goal: the window within 1.5 times the batch);
// - the window's first paint and its rows shown with a large ITEM table, against the data set's
//   own open of it (goals: first paint under half a second, rows within 1.2 times the open).
// Usage: bench_window [clear rows] [open rows]   (default 100000 and 1000000)
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QMessageBox>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "BenchSupport.h"
#include "ItemRows.h"
#include "batch/BatchMode.h"
#include "db/packing/PackingConnection.h"
#include "db/packing/PackingDataSet.h"
#include "support/PackingFixture.h"
#include "support/TempFolder.h"

namespace {

using namespace kelvara;

constexpr int kClearRounds = 4;  // even: window and batch go first equally often
constexpr double kClearGoal = 1.5;
constexpr double kFirstPaintGoalMs = 500;
constexpr double kRowsShownGoal = 1.2;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

const char* holds(bool goal) { return goal ? "holds" : "FAILS"; }

// A program folder whose packing file holds rows items.
class ItemFolder {
public:
    explicit ItemFolder(int rows) : rows_(rows) {
        test::createPackingDatabase(database());
        test::writeDataLink(folder_.path(), QStringLiteral("pack.db"));
        refill();
    }
    QString path() const { return folder_.path(); }
    QString database() const { return folder_.file(QStringLiteral("pack.db")); }
    void refill() const { bench::fillItems(database(), rows_); }
    int storedRows() const {
        PackingConnection connection;
        connection.setConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + database());
        PackingDataSet table(connection);
        table.setCommandText(QStringLiteral("SELECT YOBIDASHI_CODE FROM ITEM"));
        table.open();
        return table.recordCount();
    }

private:
    test::TempFolder folder_;
    int rows_;
};

// The clear button with Yes answered, the table's cursor on its first or its last row. Fails the
// benchmark unless the window ends as an empty open table, its grids and navigator on no row.
double windowClearSeconds(const ItemFolder& folder, bool fromLastRow) {
    const auto window = bench::showItemsWindow(folder.path());
    QApplication::processEvents();
    PackingDataSet& table = window->currentTable();
    if (fromLastRow) table.last();
    QApplication::processEvents();
    MessageBox::clearShown();
    MessageBox::setNextAnswer(QMessageBox::Yes);
    const double seconds = bench::seconds([&] {
        runGuarded(window.get(), [&] { window->SpeedButton3Click(window.get()); });
        QApplication::processEvents();
    });
    QApplication::processEvents();
    if (MessageBox::shown().size() != 1) {
        std::fprintf(stderr, "the window showed: %s\n",
                     qPrintable(MessageBox::shown().last().text));
        std::exit(1);
    }
    if (!table.active() || !table.isEmpty() || window->dataSource().rowCount() != 0 ||
        window->dataSource().selectionModel()->currentIndex().isValid()) {
        std::fprintf(stderr, "the window did not end empty\n");
        std::exit(1);
    }
    return seconds;
}

double batchClearSeconds(const ItemFolder& folder) {
    int result = 0;
    const double seconds = bench::seconds([&] {
        result = runBatch({QStringLiteral("clear"), QStringLiteral("items"),
                           QStringLiteral("--yes"), QStringLiteral("--folder"), folder.path()});
    });
    if (result != 0) {
        std::fprintf(stderr, "the batch clear failed\n");
        std::exit(1);
    }
    return seconds;
}

void benchClear(int rows) {
    const ItemFolder folder(rows);
    std::vector<double> firstRatios;
    std::vector<double> lastRatios;
    std::printf("clear of %d rows (seconds):  batch  window from first row  from last row\n", rows);
    for (int round = 0; round < kClearRounds; ++round) {
        double batch = 0;
        double fromFirst = 0;
        double fromLast = 0;
        const auto runBatchClear = [&] { batch = batchClearSeconds(folder); };
        const auto runWindowClears = [&] {
            fromFirst = windowClearSeconds(folder, false);
            folder.refill();
            fromLast = windowClearSeconds(folder, true);
        };
        if (round % 2 == 0) {
            runBatchClear();
            folder.refill();
            runWindowClears();
        } else {
            runWindowClears();
            folder.refill();
            runBatchClear();
        }
        folder.refill();
        if (folder.storedRows() != rows) std::exit(1);
        firstRatios.push_back(fromFirst / batch);
        lastRatios.push_back(fromLast / batch);
        std::printf("  round %d: %.3f  %.3f  %.3f\n", round + 1, batch, fromFirst, fromLast);
    }
    const double first = median(firstRatios);
    const double last = median(lastRatios);
    std::printf(
        "window/batch, median: from the first row %.2fx, from the last row %.2fx "
        "(goal <= %.1fx: %s)\n",
        first, last, kClearGoal, holds(first <= kClearGoal && last <= kClearGoal));
}

// Times the window from its construction: its first paint, and the rows of ITEM shown.
void benchFirstPaint(int rows) {
    const ItemFolder folder(rows);
    PackingConnection connection;
    connection.setConnectionString(QStringLiteral("Provider=SQLite;Data Source=") +
                                   folder.database());
    PackingDataSet table(connection);
    table.setCommandText(QStringLiteral("select * from item "));
    const double open = bench::seconds([&] { table.open(); });
    table.close();
    bench::releaseFreedMemory();

    QElapsedTimer timer;
    timer.start();
    double firstPaint = -1;
    bool busyAtFirstPaint = false;
    TFormKelvara window(folder.path());
    // Seen before the window's own handling, so the time is that of the first paint's start.
    class PaintWatch : public QObject {
    public:
        explicit PaintWatch(std::function<void()> onPaint) : onPaint_(std::move(onPaint)) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint && onPaint_) std::exchange(onPaint_, nullptr)();
            return false;
        }

    private:
        std::function<void()> onPaint_;
    } watch([&] {
        firstPaint = double(timer.nsecsElapsed()) / 1e6;
        busyAtFirstPaint = QApplication::overrideCursor() &&
                           QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    });
    window.installEventFilter(&watch);
    window.show();
    while ((window.dataSource().rowCount() != rows || firstPaint < 0) && timer.elapsed() < 600000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double shown =
        double(timer.nsecsElapsed()) / 1e6;  // once painted too, when the rows came first
    const bool busyAfter = QApplication::overrideCursor() != nullptr;
    if (window.dataSource().rowCount() != rows || firstPaint < 0) {
        std::fprintf(stderr, "the window shows %d rows, first paint %s\n",
                     window.dataSource().rowCount(), firstPaint < 0 ? "never" : "seen");
        std::exit(1);
    }
    std::printf(
        "window on %d rows (ms): first paint %.0f (goal < %.0f: %s), wait cursor at it: "
        "%s, after: %s\n",
        rows, firstPaint, kFirstPaintGoalMs, holds(firstPaint < kFirstPaintGoalMs),
        busyAtFirstPaint ? "yes" : "no", busyAfter ? "yes" : "no");
    std::printf("  rows shown %.0f, the data set's open alone %.0f: %.2fx (goal <= %.1fx: %s)\n",
                shown, open * 1000, shown / (open * 1000), kRowsShownGoal,
                holds(shown <= kRowsShownGoal * open * 1000));
}

}  // namespace

int main(int argc, char** argv) {
    bench::useOffscreenPlatform();
    QApplication app(argc, argv);
    const int clearRows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int openRows = argc > 2 ? std::atoi(argv[2]) : 1000000;
    if (clearRows > 0) benchClear(clearRows);
    if (openRows > 0) benchFirstPaint(openRows);
    return 0;
}
