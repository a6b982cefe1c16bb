#include "db/packing/TransactionGroup.h"

#include <sqlite3.h>

#include "db/packing/PackingConnection.h"
#include "db/packing/SqliteError.h"
#include "util/Clock.h"

namespace kelvara {

void TransactionGroup::beginBatch(int maxOpenMilliseconds) {
    if (depth_++ == 0) {
        maxOpenMs_ = maxOpenMilliseconds;
    }
}

bool TransactionGroup::endBatch() { return --depth_ == 0; }

void TransactionGroup::beforeWrite() {
    if (depth_ > 0) beginLockedWrite();
}

void TransactionGroup::beginLockedWrite() {
    if (open_) {
        return;
    }
    sqlite3* db = connection_.handle();
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        throw sqliteError(db);
    }
    open_ = true;
    ++opened_;
    openedAtMs_ = coarseMonotonicMilliseconds();
}

void TransactionGroup::afterWrite() {
    if (!open_) {
        return;
    }
    if (depth_ == 0) {
        // A write of its own: stored entirely or not at all.
        try {
            commit();
        } catch (const Error&) {
            rollback();
            throw;
        }
    } else if (coarseMonotonicMilliseconds() - openedAtMs_ >= maxOpenMs_) {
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
        ++rollbacks_;
    }
}

}  // namespace kelvara
