#include "db/TransactionGroup.h"

#include <sqlite3.h>
#include <time.h>

#include "db/PackingConnection.h"
#include "db/SqliteError.h"

namespace kelvara {

namespace {

// The clock the kernel keeps at its tick: read after every write of an import, and a tick of a
// few milliseconds is fine against a limit of hundreds, while the precise clock costs more.
qint64 coarseMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

void TransactionGroup::beginBatch(int maxOpenMilliseconds) {
    if (depth_++ == 0) {
        maxOpenMs_ = maxOpenMilliseconds;
    }
}

bool TransactionGroup::endBatch() { return --depth_ == 0; }

void TransactionGroup::beforeWrite() {
    if (depth_ == 0 || open_) {
        return;
    }
    sqlite3* db = connection_.handle();
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        throw sqliteError(db);
    }
    open_ = true;
    openedAtMs_ = coarseMilliseconds();
}

void TransactionGroup::afterWrite() {
    if (open_ && coarseMilliseconds() - openedAtMs_ >= maxOpenMs_) {
        commit();
    }
}

void TransactionGroup::commit() {
    if (!open_) {
        return;
    }
    sqlite3* db = connection_.handle();
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        throw sqliteError(db);
    }
    open_ = false;
}

void TransactionGroup::rollback() {
    if (open_) {
        sqlite3_exec(connection_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        open_ = false;
    }
}

}  // namespace kelvara
