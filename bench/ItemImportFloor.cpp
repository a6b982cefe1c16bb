/*
 * Measures a floor for the item import. The ERP item query is fetched on the calling thread, and
 * its rows are handed in batches through a queue to a writing thread. That thread inserts or
 * updates the packing file's ITEM rows inside one transaction. Every column a row does not give is
 * bound once from the template file's first ITEM row. Before it takes any batch, the writer loads
 * the existing codes into a map from code to rowid, so each row either updates its code's row or
 * inserts one.
 */
#include "ItemImportFloor.h"

#include <sqlite3.h>

#include <QByteArray>
#include <QByteArrayList>
#include <QHash>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "db/erp/ErpConnection.h"
#include "db/erp/FirebirdStatement.h"
#include "import/ErpQueries.h"
#include "import/ImportColumn.h"
#include "import/ImportCommand.h"
#include "import/ToFullWidth.h"
#include "text/CodePage.h"
#include "text/IntConv.h"

namespace kelvara::bench {

namespace {

// With 1024 rows per batch, 2500 fetched rows reach the writer as 1024, 1024 and 452, then the
// empty end marker.
constexpr size_t kBatchRows = 1024;

struct ItemRow {
    // Never 0: the fetch skips rows whose barcode parses to 0.
    qint32 code;
    QByteArray posCode;  // ASCII, so UTF-8 as it stands
    QByteArray nameUtf8;
};
using Batch = std::vector<ItemRow>;

// Batches from the fetching thread to the writing one; an empty batch ends the stream.
class BatchQueue {
public:
    // The lock is released before notifying, so the woken pop does not wait on it.
    void push(Batch batch) {
        {
            const std::lock_guard lock(mutex_);
            batches_.push_back(std::move(batch));
        }
        ready_.notify_one();
    }
    Batch pop() {
        std::unique_lock lock(mutex_);
        // The predicate blocks until a batch is queued and guards against spurious wakeups.
        ready_.wait(lock, [this] { return !batches_.empty(); });
        Batch batch = std::move(batches_.front());
        batches_.pop_front();
        return batch;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Batch> batches_;
};

// SQLITE_DONE and SQLITE_ROW pass as well, so step results go through the same check; any other
// code prints SQLite's message and ends the process.
void check(sqlite3* db, int rc) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "floor: sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    check(db, sqlite3_prepare_v2(db, sql, -1, &statement, nullptr));
    return statement;
}

// A null value of a nullable column (odd sqltype, indicator set) gives an empty array; otherwise a
// two-byte length is followed by that many bytes.
QByteArray varcharAt(const XSQLVAR& var) {
    if ((var.sqltype & 1) && *var.sqlind != 0) return {};
    short length;
    std::memcpy(&length, var.sqldata, sizeof length);
    return QByteArray(var.sqldata + sizeof(short), length);
}

// The columns the item import writes, in its order, and where among them the three values of a
// row's own go. The floor makes those three; any other value of a row's own it does not know how
// to make, and stops rather than measure less work than the import does.
struct ItemLayout {
    ItemLayout() {
        const auto columns = itemColumns();
        for (const ImportColumn& column : columns) {
            const QByteArray name = column.name.toLatin1();
            // Only per-row columns get a recorded position; every other column keeps the
            // template's value.
            if (column.kind == ImportColumn::Kind::PerRow) {
                int* position = name == "YOBIDASHI_CODE" ? &code
                                : name == "POS_CODE_1"   ? &posCode
                                : name == "SYO_NAME_1"   ? &name1
                                                         : nullptr;
                if (!position) {
                    std::fprintf(stderr,
                                 "floor: the item import writes %s of each row's own, "
                                 "which the floor does not make\n",
                                 name.constData());
                    std::exit(1);
                }
                *position = int(names.size());
            }
            // Every column is appended, so a position is its index in names, and that index plus
            // one is its SQL parameter number.
            names.append(name);
        }
    }
    bool givenByTheRow(int i) const { return i == code || i == posCode || i == name1; }
    QByteArrayList names;
    int code = -1;
    int posCode = -1;
    int name1 = -1;
};

// Binds the template row's value of every column but those the rows give.
void bindConstants(const ItemLayout& layout, sqlite3_stmt* target, sqlite3_stmt* templateRow) {
    for (int i = 0; i < int(layout.names.size()); ++i) {
        if (!layout.givenByTheRow(i)) {
            // Column i of the template SELECT maps to parameter i + 1, since both follow the order
            // of names.
            sqlite3_bind_value(target, i + 1, sqlite3_column_value(templateRow, i));
        }
    }
}

class Writer {
public:
    Writer(const QString& file, const QString& templateFile) {
        // One connection to a thread, as the import's own: no locking inside SQLite.
        const int opened = sqlite3_open_v2(file.toUtf8().constData(), &db_,
                                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        check(db_, opened);
        // WAL with synchronous FULL; run commits only once, at its end.
        check(db_, sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr,
                                nullptr, nullptr));
        const QByteArray columns = layout_.names.join(',');
        // For names A,B,C: columns is "A,B,C" and assignments is "A=?,B=?,C=?".
        const QByteArray assignments = layout_.names.join("=?,") + "=?";
        const int count = int(layout_.names.size());
        // One ? and count - 1 more: three columns give VALUES (?,?,?).
        insert_ = prepare(db_, "INSERT INTO ITEM (" + columns + ") VALUES (?" +
                                   QByteArray(",?").repeated(count - 1) + ")");
        // The rowid is parameter count + 1, after one parameter per column.
        update_ = prepare(db_, "UPDATE ITEM SET " + assignments + " WHERE rowid=?");
        sqlite3* templateDb = nullptr;
        const int templateOpened = sqlite3_open(templateFile.toUtf8().constData(), &templateDb);
        check(templateDb, templateOpened);
        // With no ORDER BY, LIMIT 1 takes whichever row SQLite returns first.
        sqlite3_stmt* source = prepare(templateDb, "SELECT " + columns + " FROM ITEM LIMIT 1");
        check(templateDb, sqlite3_step(source));
        bindConstants(layout_, insert_, source);  // copies of the values
        bindConstants(layout_, update_, source);
        sqlite3_finalize(source);
        sqlite3_close(templateDb);
    }
    ~Writer() {
        sqlite3_finalize(insert_);
        sqlite3_finalize(update_);
        sqlite3_close(db_);
    }

    // Reads the rows there are, as the import holds them before it writes, while the other
    // thread fetches; then writes what it is given.
    void run(BatchQueue& queue) {
        // BEGIN IMMEDIATE takes the write lock at once, so the preload and every write share one
        // transaction.
        check(db_, sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
        preload();
        // The empty batch pushed after the last rows ends this loop.
        for (Batch batch = queue.pop(); !batch.empty(); batch = queue.pop()) {
            for (const ItemRow& row : batch) write(row);
        }
        check(db_, sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr));
    }

    int rowsWritten() const { return rowsWritten_; }

private:
    void preload() {
        rowids_.clear();
        sqlite3_stmt* keys = prepare(db_, "SELECT rowid, YOBIDASHI_CODE FROM ITEM");
        int stepped;
        while ((stepped = sqlite3_step(keys)) == SQLITE_ROW) {
            const qint64 code = sqlite3_column_int64(keys, 1);
            // When a code appears more than once, only the first rowid seen for it is kept.
            if (!rowids_.contains(code)) rowids_.insert(code, sqlite3_column_int64(keys, 0));
        }
        check(db_, stepped);
        sqlite3_finalize(keys);
    }

    void write(const ItemRow& row) {
        const auto found = rowids_.constFind(row.code);
        // A known code updates its row. A new code is inserted and its rowid recorded, so a later
        // row with the same code updates it.
        sqlite3_stmt* statement = found == rowids_.constEnd() ? insert_ : update_;
        sqlite3_bind_int(statement, layout_.code + 1, row.code);
        // SQLITE_STATIC: the row's bytes stay alive in its batch until the step and reset are
        // done.
        sqlite3_bind_text(statement, layout_.posCode + 1, row.posCode.constData(),
                          int(row.posCode.size()), SQLITE_STATIC);
        sqlite3_bind_text(statement, layout_.name1 + 1, row.nameUtf8.constData(),
                          int(row.nameUtf8.size()), SQLITE_STATIC);
        if (statement == update_) {
            sqlite3_bind_int64(update_, int(layout_.names.size()) + 1, *found);
        }
        check(db_, sqlite3_step(statement));
        // Reset keeps the bindings, so the constants bound in the constructor stay in place for
        // every row.
        sqlite3_reset(statement);
        if (statement == insert_) rowids_.insert(row.code, sqlite3_last_insert_rowid(db_));
        ++rowsWritten_;
    }

    const ItemLayout layout_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* update_ = nullptr;
    QHash<qint64, qint64> rowids_;
    int rowsWritten_ = 0;
};

}  // namespace

FloorRun itemImportFloor(ErpConnection& erp, const QString& packingFile,
                         const QString& templateFile) {
    // The ERP connection is opened and the writer prepared before timing starts, so the
    // measurement covers only the fetch and the write.
    erp.open();
    Writer writer(packingFile, templateFile);
    const Elapsed time = measure([&] {
        BatchQueue queue;
        // The writer takes its lock and preloads while the query starts.
        std::thread writing([&] { writer.run(queue); });
        FirebirdStatement query(erp.client(), erp.transaction(), kItemQuery.toLatin1());
        query.execute({});
        const XSQLVAR* columns = query.columns().sqlvar;
        Batch batch;
        while (query.fetch()) {
            const QByteArray barcode = varcharAt(columns[0]);
            // A barcode that does not parse, or 000000, gives 0 and is skipped.
            const qint32 code = strToIntDef(barcode, 0);
            if (code == 0) continue;
            const QByteArray name = ToFullWidth(itemNameLine(varcharAt(columns[1])));
            // The POS code is "20", the barcode, then "0000": 000123 gives 200001230000.
            batch.push_back({code, "20" + barcode + "0000", fromAnsi(name).toUtf8()});
            // std::exchange hands the full batch over and leaves an empty one to fill.
            if (batch.size() == kBatchRows) queue.push(std::exchange(batch, {}));
        }
        if (!batch.empty()) queue.push(std::move(batch));
        queue.push({});
        // join waits for the writer's COMMIT, so the commit is timed too.
        writing.join();
    });
    // The count includes inserts and updates alike.
    return {time, writer.rowsWritten()};
}

}  // namespace kelvara::bench
