#pragma once

#include <QtGlobal>
#include <functional>
#include <utility>

namespace kelvara {

class PackingConnection;

// Groups a data set's writes into transactions for speed, without changing what is observable:
// while a batch is on, the first write opens a transaction, which is committed when it is older
// than the batch's limit after a write, when the batch ends, or when commit() is called (before
// closing, and when the program is told to stop). Outside a batch every write commits at once.
// A transaction that fails to commit is rolled back: it ends stored whole or not at all.
class TransactionGroup {
public:
    explicit TransactionGroup(PackingConnection& connection) : connection_(connection) {}

    // Told as each transaction ends: true when it was committed, false when it was rolled back
    // (by rollback(), a failed commit, or SQLite itself after a failed write).
    void onEnd(std::function<void(bool committed)> ended) { ended_ = std::move(ended); }
    bool isOpen() const { return open_; }

    void beginBatch(int maxOpenMilliseconds);  // nests; the outermost one sets the limit
    bool endBatch();                           // true when the outermost batch ended
    bool inBatch() const { return depth_ > 0; }

    void beforeWrite();  // opens the batch's transaction when none is open
    // For a write that must see every commit of other connections before it and none after:
    // opens the batch's transaction, or outside a batch one for this write alone, which
    // afterWrite() commits; either holds the write lock from its start.
    void beginLockedWrite();
    // Counts the transactions opened; the same number while one stays open.
    quint64 transactionNumber() const { return opened_; }
    void afterWrite();  // commits a transaction older than the limit, or one outside a batch
    void commit();      // commits an open transaction now
    void rollback();    // rolls an open transaction back, quietly: for unwinding an error
    quint64 rollbackCount() const { return rollbacks_; }
    // After a write statement: one more row written, or, when it failed, the transaction may be
    // gone (SQLite rolls one back itself on a full disk or an I/O error), which then ends it here.
    void wrote() { ++(open_ ? pendingWrites_ : storedWrites_); }
    void writeFailed();
    // The rows written in committed transactions since the outermost batch began; kept after it
    // ended, until the next one begins.
    qint64 storedWrites() const { return storedWrites_; }

private:
    PackingConnection& connection_;
    int depth_ = 0;
    int maxOpenMs_ = 200;
    bool open_ = false;
    quint64 opened_ = 0;
    quint64 rollbacks_ = 0;
    qint64 openedAtMs_ = 0;
    qint64 pendingWrites_ = 0;
    qint64 storedWrites_ = 0;
    std::function<void(bool)> ended_;
};

}  // namespace kelvara
