#include "db/erp/ErpQuery.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "db/erp/ErpConnection.h"
#include "db/erp/ErpRows.h"
#include "db/erp/FirebirdStatement.h"
#include "db/erp/LookupBlock.h"
#include "util/StopSignals.h"
#include "text/CodePage.h"
#include "util/Error.h"

namespace kelvara {

namespace {

// Results of at most this many rows are read at open(), without a thread of their own.
constexpr int kFirstRows = 64;

int columnIndex(const QStringList& names, QStringView name) {
    for (int i = 0; i < names.size(); ++i) {
        if (names[i].compare(name, Qt::CaseInsensitive) == 0) return i;
    }
    return -1;
}

}  // namespace

// A statement prepared on the connection's current attachment, with the names of its columns.
struct ErpQuery::Prepared {
    Prepared(ErpConnection& connection, const QStringList& commandLines)
        : lines(commandLines),
          statement(connection.client(), connection.transaction(), toAnsi(lines.join(u'\n'))) {
        const XSQLDA& columns = statement.columns();
        for (int i = 0; i < columns.sqld; ++i) {
            const XSQLVAR& var = columns.sqlvar[i];
            columnNames.append(fromAnsi(QByteArrayView(var.aliasname, var.aliasname_length)));
        }
    }

    QStringList lines;
    FirebirdStatement statement;
    QStringList columnNames;
};

// Rows fetched together, with what the look-ahead lookup gave for each of them.
struct ErpQuery::Batch {
    ErpRows rows;
    ErpRows lookedUp;  // the lookup's rows for every row, one row's after the other's
    struct LookedUpRange {
        int first = 0;
        int count = -1;  // -1: not read ahead
    };
    std::vector<LookedUpRange> lookups;
    std::vector<std::pair<int, std::exception_ptr>> lookupErrors;  // row, why its lookup failed

    void clear() {
        rows.clear();
        lookedUp.clear();
        lookups.clear();
        lookupErrors.clear();
    }

    // Reads up to limit rows of the statement's open cursor, looked up as they come when ahead
    // is given; false when the result has ended.
    bool fill(FirebirdStatement& statement, int limit, const RegionalSettings& regional,
              LookAhead* ahead) {
        if (!ahead) return rows.fill(statement, limit, regional);
        for (const int end = rows.rows() + limit; rows.rows() < end;) {
            const int first = rows.rows();
            const bool more =
                rows.fill(statement, std::min(end - first, LookupBlock::kMaxKeys), regional);
            lookUp(*ahead, first);
            if (!more) return false;
        }
        return true;
    }

    void lookUp(LookAhead& ahead, int first);
    void lookUpRow(LookAhead& ahead, int row);
};

// A lookup run with the key of every row as the row is fetched (lookUpAhead()).
struct ErpQuery::LookAhead {
    const ErpQuery* lookup;
    QStringList lines;
    QString keyColumn;
    RegionalSettings regional;
    std::unique_ptr<Prepared> prepared;  // null when this walk is not looked up ahead
    std::unique_ptr<LookupBlock> block;  // null when each row is asked on its own
    int keyColumnIndex = -1;
    QList<QByteArray> key{QByteArray()};  // the one parameter, reused from row to row

    void drop() {
        block.reset();
        prepared.reset();
    }

    // Whether lookup.open() would ask exactly what was asked for the current row of rows.
    bool asksTheSame(const ErpQuery& query, QByteArrayView rowKey) const {
        return &query == lookup && prepared && query.lines_ == lines && !query.params_.isEmpty() &&
               query.params_[0] == rowKey;
    }
};

// The lookups of rows [first, rows.rows()).
void ErpQuery::Batch::lookUp(LookAhead& ahead, int first) {
    if (ahead.block) {
        try {
            int next = lookedUp.rows();
            for (const int count :
                 ahead.block->run(rows, ahead.keyColumnIndex, first, rows.rows(), lookedUp)) {
                lookups.push_back({next, count});
                next += std::max(count, 0);
            }
            return;
        } catch (...) {
            // Every row is asked on its own then: a failure comes at the row whose lookup
            // fails, with the server's text for it.
        }
    }
    for (int row = first; row < rows.rows(); ++row) lookUpRow(ahead, row);
}

void ErpQuery::Batch::lookUpRow(LookAhead& ahead, int row) {
    assignParam(ahead.key[0], rows.value(row, ahead.keyColumnIndex));
    LookedUpRange range;
    range.first = lookedUp.rows();
    try {
        FirebirdStatement& statement = ahead.prepared->statement;
        statement.execute(ahead.key);
        const bool more = lookedUp.fill(statement, kFirstRows, ahead.regional);
        // A longer result is left to the lookup itself, which reads the rest on a thread.
        if (!more) range.count = lookedUp.rows() - range.first;
    } catch (...) {
        // The lookup of this row throws it when the walk gets there, as asking then would.
        lookupErrors.emplace_back(row, std::current_exception());
    }
    if (range.count < 0) lookedUp.truncate(range.first);
    lookups.push_back(range);
}

// The thread that reads the rest of a result, some batches ahead of the walk.
struct ErpQuery::Fetch {
    static constexpr int kBatchRows = 512;
    static constexpr std::size_t kBatchesAhead = 4;

    Fetch(FirebirdStatement& statement, const RegionalSettings& regional, LookAhead* ahead)
        : thread([this, &statement, regional, ahead] { run(statement, regional, ahead); }) {}
    ~Fetch() { abandon(); }

    // Stops the thread; what the walk did not take yet is lost then: the error that ended the
    // fetch, or a lost-rows error, else null when every row was taken.
    std::exception_ptr abandon() {
        {
            const std::lock_guard lock(mutex);
            abandoned = true;
        }
        changed.notify_all();
        if (thread.joinable()) thread.join();
        if (error) return error;
        if (finished && ready.empty()) return nullptr;
        return std::make_exception_ptr(
            Error(QStringLiteral("The ERP connection was lost before every row was read")));
    }

    void run(FirebirdStatement& statement, RegionalSettings regional, LookAhead* ahead) {
        try {
            for (bool more = true; more;) {
                std::unique_ptr<Batch> batch = spareBatch();
                if (!batch) return;
                more = batch->fill(statement, kBatchRows, regional, ahead);
                const std::lock_guard lock(mutex);
                ready.push_back(std::move(batch));
                finished = !more;
                changed.notify_all();
            }
        } catch (...) {
            const std::lock_guard lock(mutex);
            error = std::current_exception();
            finished = true;
            changed.notify_all();
        }
    }

    // A batch to fill once the walk is not too far behind; null when the walk is abandoned.
    std::unique_ptr<Batch> spareBatch() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return abandoned || holdAll || ready.size() < kBatchesAhead; });
        if (abandoned) return nullptr;
        if (spare.empty()) return std::make_unique<Batch>();
        std::unique_ptr<Batch> batch = std::move(spare.back());
        spare.pop_back();
        batch->clear();
        return batch;
    }

    // The next batch of the walk, null at the end of the result; throws what ended the fetch.
    std::unique_ptr<Batch> take() {
        std::unique_lock lock(mutex);
        while (!changed.wait_for(lock, std::chrono::milliseconds(100),
                                 [this] { return !ready.empty() || finished; })) {
            throwIfStopped();
        }
        if (ready.empty()) {
            if (error) std::rethrow_exception(error);
            return nullptr;
        }
        std::unique_ptr<Batch> batch = std::move(ready.front());
        ready.pop_front();
        changed.notify_all();
        return batch;
    }

    void giveBack(std::unique_ptr<Batch> batch) {
        const std::lock_guard lock(mutex);
        spare.push_back(std::move(batch));
    }

    // Every row still to come, held: waits for the end of the fetch.
    int rowsAhead() {
        std::unique_lock lock(mutex);
        holdAll = true;
        changed.notify_all();
        changed.wait(lock, [this] { return finished; });
        int rows = 0;
        for (const auto& batch : ready) rows += batch->rows.rows();
        return rows;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::unique_ptr<Batch>> ready;
    std::vector<std::unique_ptr<Batch>> spare;
    bool finished = false;
    bool abandoned = false;
    bool holdAll = false;
    std::exception_ptr error;
    std::thread thread;  // last: starts when everything else is there
};

ErpQuery::ErpQuery(ErpConnection& connection, QString componentName, RegionalSettings regional)
    : connection_(connection), componentName_(std::move(componentName)), regional_(regional) {
    connection_.addQuery(this);
}

ErpQuery::~ErpQuery() {
    stopFetching();
    connection_.removeQuery(this);
}

void ErpQuery::dropStatement() {
    // A walk whose rows go with the statement ends in an error at those rows, not in an early end.
    if (fetch_) rowsLost_ = fetch_->abandon();
    stopFetching();
    if (lookAhead_) lookAhead_->drop();
    prepared_.reset();
}

void ErpQuery::forgetLookup(const ErpQuery* lookup) {
    if (lookAhead_ && lookAhead_->lookup == lookup) lookAhead_->lookup = nullptr;
}

void ErpQuery::stopFetching() { fetch_.reset(); }

void ErpQuery::close() {
    endWalk();
    lookAhead_.reset();
}

void ErpQuery::endWalk() {
    stopFetching();
    rowsLost_ = nullptr;
    active_ = false;
    columnNames_.clear();
    if (batch_) batch_->clear();
    batchRows_ = 0;
    row_ = 0;
    rowsBefore_ = 0;
}

void ErpQuery::setCommandText(const QString& text) { lines_ = QStringList{text}; }

void ErpQuery::clearLines() { lines_.clear(); }

void ErpQuery::addLine(const QString& line) { lines_.append(line); }

QString ErpQuery::commandText() const { return lines_.join(u'\n'); }

void ErpQuery::setParam(int index, QByteArrayView text) {
    if (params_.size() <= index) params_.resize(index + 1);
    assignParam(params_[index], text);
}

void ErpQuery::clearParams() { params_.clear(); }

void ErpQuery::lookUpAhead(const ErpQuery& lookup, QStringList lines, QString keyColumn) {
    close();
    lookAhead_ = std::make_unique<LookAhead>();
    lookAhead_->lookup = &lookup;
    lookAhead_->lines = std::move(lines);
    lookAhead_->keyColumn = std::move(keyColumn);
    lookAhead_->regional = lookup.regional_;
}

void ErpQuery::prepareLookAhead() {
    LookAhead& ahead = *lookAhead_;
    ahead.keyColumnIndex = columnIndex(prepared_->columnNames, ahead.keyColumn);
    if (ahead.keyColumnIndex < 0) {
        ahead.drop();
        return;
    }
    if (ahead.prepared && ahead.prepared->lines == ahead.lines) return;
    ahead.drop();
    try {
        auto prepared = std::make_unique<Prepared>(connection_, ahead.lines);
        if (prepared->statement.paramCount() != 1) return;
        ahead.block = LookupBlock::prepare(connection_, toAnsi(ahead.lines.join(u'\n')),
                                           prepared->statement, ahead.regional);
        ahead.prepared = std::move(prepared);
    } catch (const Interrupted&) {
        throw;
    } catch (const Error&) {
        // Not read ahead then: the lookup itself meets the same fault at the row that asks.
    }
}

void ErpQuery::open() {
    endWalk();
    connection_.open();
    if (takeLookedUp()) return;
    if (!prepared_ || prepared_->lines != lines_) {
        prepared_.reset();  // the old statement goes before the new one is prepared
        prepared_ = std::make_unique<Prepared>(connection_, lines_);
    }
    LookAhead* ahead = nullptr;
    if (lookAhead_) {
        prepareLookAhead();
        if (lookAhead_->prepared) ahead = lookAhead_.get();
    }
    FirebirdStatement& statement = prepared_->statement;
    statement.execute(params_);

    // Small results, as the store-number lookup's, are read here and need no thread.
    if (!batch_) batch_ = std::make_unique<Batch>();
    const bool more = batch_->fill(statement, kFirstRows, regional_, ahead);
    columnNames_ = prepared_->columnNames;
    batchRows_ = batch_->rows.rows();
    active_ = true;
    if (more) fetch_ = std::make_unique<Fetch>(statement, regional_, ahead);
}

bool ErpQuery::takeLookedUp() {
    for (const ErpQuery* query : std::as_const(connection_.queries_)) {
        if (query != this && query->giveLookedUp(*this)) return true;
    }
    return false;
}

bool ErpQuery::giveLookedUp(ErpQuery& lookup) const {
    if (!lookAhead_ || eof() || std::size_t(row_) >= batch_->lookups.size() ||
        !lookAhead_->asksTheSame(lookup, batch_->rows.value(row_, lookAhead_->keyColumnIndex))) {
        return false;
    }
    for (const auto& [row, error] : batch_->lookupErrors) {
        if (row == row_) std::rethrow_exception(error);
    }
    const Batch::LookedUpRange range = batch_->lookups[std::size_t(row_)];
    if (range.count < 0) return false;
    if (!lookup.batch_) lookup.batch_ = std::make_unique<Batch>();
    lookup.batch_->rows.append(batch_->lookedUp, range.first, range.count);
    lookup.columnNames_ = lookAhead_->prepared->columnNames;
    lookup.batchRows_ = range.count;
    lookup.active_ = true;
    return true;
}

void ErpQuery::takeBatch(std::unique_ptr<Batch> batch) {
    rowsBefore_ += batchRows_;
    row_ = 0;
    if (!batch) {
        fetch_.reset();
        batch_->clear();
        batchRows_ = 0;
        return;
    }
    fetch_->giveBack(std::exchange(batch_, std::move(batch)));
    batchRows_ = batch_->rows.rows();
}

void ErpQuery::next() {
    if (eof()) return;
    throwIfStopped();
    if (++row_ < batchRows_) return;
    if (fetch_) {
        takeBatch(fetch_->take());
    } else if (rowsLost_) {
        std::rethrow_exception(std::exchange(rowsLost_, nullptr));
    } else {
        rowsBefore_ += batchRows_;
        row_ = 0;
        batchRows_ = 0;
    }
}

int ErpQuery::recordCount() {
    return rowsBefore_ + batchRows_ + (fetch_ ? fetch_->rowsAhead() : 0);
}

int ErpQuery::fieldIndex(QStringView name) const { return columnIndex(columnNames_, name); }

QByteArrayView ErpQuery::fieldBytes(QStringView name) const {
    const int index = fieldIndex(name);
    if (index < 0) {
        throw Error(componentName_, QStringLiteral("Field '%1' not found").arg(name));
    }
    return fieldBytes(index);
}

QByteArrayView ErpQuery::fieldBytes(int index) const {
    return eof() ? QByteArrayView() : batch_->rows.value(row_, index);
}

QByteArray ErpQuery::fieldText(QStringView name) const { return fieldBytes(name).toByteArray(); }

QByteArray ErpQuery::fieldText(int index) const { return fieldBytes(index).toByteArray(); }

}  // namespace kelvara
