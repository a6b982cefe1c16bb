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
#include "text/CodePage.h"
#include "util/Error.h"
#include "util/StopSignals.h"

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

// Rows fetched together; a failure of the fetch comes after the rows read before it.
struct ErpQuery::Batch {
    ErpRows rows;
    std::exception_ptr failure;  // why the result ended after these rows

    void clear() {
        rows.clear();
        failure = nullptr;
    }

    // Reads up to limit rows of the statement's open cursor; false when the result has ended,
    // by its end or by a failure.
    bool fill(FirebirdStatement& statement, int limit, const RegionalSettings& regional) {
        try {
            return rows.fill(statement, limit, regional);
        } catch (...) {
            // The rows read before it stay; the walk meets the failure after them.
            failure = std::current_exception();
            return false;
        }
    }
};

// The thread that reads the rest of a result, some batches ahead of the walk.
struct ErpQuery::Fetch {
    static constexpr int kBatchRows = 512;
    static constexpr std::size_t kBatchesAhead = 4;

    Fetch(FirebirdStatement& statement, const RegionalSettings& regional)
        : thread([this, &statement, regional] { run(statement, regional); }) {}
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

    void run(FirebirdStatement& statement, RegionalSettings regional) {
        try {
            for (bool more = true; more;) {
                std::unique_ptr<Batch> batch = spareBatch();
                if (!batch) return;
                more = batch->fill(statement, kBatchRows, regional);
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
    prepared_.reset();
}

void ErpQuery::stopFetching() { fetch_.reset(); }

void ErpQuery::close() {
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

void ErpQuery::open() {
    close();
    connection_.open();
    if (!prepared_ || prepared_->lines != lines_) {
        prepared_.reset();  // the old statement goes before the new one is prepared
        prepared_ = std::make_unique<Prepared>(connection_, lines_);
    }
    FirebirdStatement& statement = prepared_->statement;
    statement.execute(params_);

    // Small results, as the store-number lookup's, are read here and need no thread.
    if (!batch_) batch_ = std::make_unique<Batch>();
    const bool more = batch_->fill(statement, kFirstRows, regional_);
    if (batch_->rows.rows() == 0) throwFailure();
    columnNames_ = prepared_->columnNames;
    batchRows_ = batch_->rows.rows();
    active_ = true;
    if (more) fetch_ = std::make_unique<Fetch>(statement, regional_);
}

void ErpQuery::throwFailure() {
    if (batch_ && batch_->failure) std::rethrow_exception(std::exchange(batch_->failure, nullptr));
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
    throwFailure();  // at the row the fetch could not read
    if (fetch_) {
        takeBatch(fetch_->take());
        if (eof()) throwFailure();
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
    if (eof()) return QByteArrayView();
    const QByteArrayView value = batch_->rows.value(row_, index);
    // Where a Firebird 3 server would have stopped the query, at the value it could not hold.
    if (batch_->rows.beyond64Bits(row_, index)) {
        throw Error(componentName_,
                    QStringLiteral("Field '%1' holds %2, which does not fit in 64 bits")
                        .arg(columnNames_[index], QString::fromLatin1(value)));
    }
    return value;
}

QByteArray ErpQuery::fieldText(QStringView name) const { return fieldBytes(name).toByteArray(); }

QByteArray ErpQuery::fieldText(int index) const { return fieldBytes(index).toByteArray(); }

}  // namespace kelvara
