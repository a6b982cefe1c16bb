// The clear of ITEM through the data set, on a table nothing else wrote since it was read, and
// on one another connection committed to meanwhile, so that every delete first compares the
// stored row with the one held; prints both and what skipping the comparison saves.
//
//   bench_clear [rows] [rounds]

#include <sqlite3.h>

#include <QCoreApplication>
#include <algorithm>
#include <vector>

#include "BenchSupport.h"
#include "db/packing/PackingConnection.h"
#include "db/packing/PackingDataSet.h"
#include "export/ClearTable.h"
#include "support/PackingFixture.h"
#include "support/TempFolder.h"

using namespace kelvara;

namespace {

// Every column of every row set, as the item import leaves them.
QString itemRows(int rows) {
    return QStringLiteral(
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
               "INSERT INTO ITEM (YOBIDASHI_CODE, KAKO_DATE, TEIKAN_JURYO, POS_CODE_1, "
               "SYO_NAME_1) SELECT i, i %% 7, 100, '2000' || i, 'name ' || i FROM n;")
        .arg(rows)
        .replace(QStringLiteral("%%"), QStringLiteral("%"));
}

void otherConnectionCommits(const QString& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS touched (x); INSERT INTO touched VALUES (1);",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    test::TempFolder folder;
    std::vector<double> unchanged;
    std::vector<double> compared;
    for (int round = 0; round < 2 * rounds; ++round) {
        // Each way goes first equally often.
        const bool compare = (round % 2 == 0) == (round / 2 % 2 == 0);
        const QString path = folder.file(QStringLiteral("pack%1.db").arg(round));
        test::createPackingDatabase(path, itemRows(rows));
        PackingConnection connection;
        connection.setConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + path);
        PackingDataSet table(connection);
        table.setCommandText(QStringLiteral("select * from ITEM"));
        table.open();
        if (compare) otherConnectionCommits(path);
        const bench::Elapsed time =
            bench::measure([&] { clearCurrentTable(0, table, [] { return true; }); });
        if (!table.isEmpty()) {
            std::fprintf(stderr, "the clear left %d rows\n", table.recordCount());
            return 1;
        }
        (compare ? compared : unchanged).push_back(time.wall);
        std::printf("%-36s %7d rows %8.3f s   cpu %7.3f s\n",
                    compare ? "clear, another connection committed" : "clear, nothing else wrote",
                    rows, time.wall, time.cpu);
    }
    const double fast = median(unchanged);
    const double slow = median(compared);
    std::printf(
        "medians: %.3f s unchanged, %.3f s comparing every row; skipping the comparison "
        "saves %.0f%% (pays when > 0)\n",
        fast, slow, 100 * (slow - fast) / slow);
    return 0;
}
