/*
 * Keeps one SQLite transaction open across the writes of nested batches so that they share fewer
 * commits. beginBatch and endBatch only count the nesting depth. beforeWrite or beginLockedWrite
 * opens a BEGIN IMMEDIATE transaction, and afterWrite commits it once it is outside a batch or
 * past the batch's age limit. commit and rollback close the transaction and report through ended_.
 * Rows written while the transaction is open count as pending and move to storedWrites_ only on a
 * successful commit.
 */
#include "db/packing/TransactionGroup.h"

#include <sqlite3.h>

#include "db/packing/PackingConnection.h"
#include "db/packing/SqliteError.h"
#include "util/Clock.h"

namespace kelvara {

void TransactionGroup::beginBatch(int maxOpenMilliseconds) {
    // Only the outermost call, taking depth from 0 to 1, sets the limit and clears storedWrites_;
    // a nested batch can neither change the outer limit nor reset its count.
    if (depth_++ == 0) {
        maxOpenMs_ = maxOpenMilliseconds;
        storedWrites_ = 0;
    }
}

// Commits nothing itself: a transaction still open when the depth reaches 0 stays open until
// commit() or the next afterWrite().
bool TransactionGroup::endBatch() { return --depth_ == 0; }

void TransactionGroup::beforeWrite() {
    // Outside a batch nothing is opened here, so the statement runs in SQLite's autocommit mode.
    if (depth_ > 0) beginLockedWrite();
}

void TransactionGroup::beginLockedWrite() {
    if (open_) {
        return;
    }
    sqlite3* db = connection_.handle();
    // IMMEDIATE takes the write lock when the transaction begins rather than at its first write.
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        throwSqliteError(db);
    }
    open_ = true;
    ++opened_;
    // The age checked by afterWrite counts from here, e.g. opened at 1000 ms with a 200 ms limit:
    // a write ending at 1150 leaves it open, one ending at 1210 commits.
    openedAtMs_ = coarseMonotonicMilliseconds();
}

void TransactionGroup::afterWrite() {
    if (!open_) {
        return;
    }
    if (depth_ == 0) {
        // With no batch on, an open transaction can only have come from beginLockedWrite or have
        // outlived its batch, so it is committed at once.
        commit();  // a write of its own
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
        // Kept open, the transaction would hold the write lock and writes not stored.
        try {
            throwSqliteError(db);
        } catch (...) {
            // rollback() clears open_, counts the rollback and calls ended_(false) before the
            // commit error is rethrown.
            rollback();
            throw;
        }
    }
    open_ = false;
    // Pending rows become stored only here; a rollback drops them.
    storedWrites_ += pendingWrites_;
    pendingWrites_ = 0;
    if (ended_) ended_(true);
}

void TransactionGroup::rollback() {
    if (open_) {
        sqlite3_exec(connection_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        open_ = false;
        ++rollbacks_;
        pendingWrites_ = 0;
        if (ended_) ended_(false);
    }
}

void TransactionGroup::writeFailed() {
    // sqlite3_get_autocommit is nonzero once no transaction is active, so while open_ still says
    // one is, SQLite has ended it itself, and rollback() brings this group's state and ended_ in
    // line.
    if (open_ && sqlite3_get_autocommit(connection_.handle())) rollback();
}

}  // namespace kelvara
