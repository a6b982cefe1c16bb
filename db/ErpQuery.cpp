#include "db/ErpQuery.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "db/ErpConnection.h"
#include "db/FirebirdClient.h"
#include "db/StopSignals.h"
#include "text/CodePage.h"
#include "text/Error.h"
#include "text/ValueText.h"

namespace kelvara {

namespace {

template <typename T>
T valueAs(const XSQLVAR& var) {
    T value;
    std::memcpy(&value, var.sqldata, sizeof value);
    return value;
}

// ISC dates count days from 17 November 1858; times count 1/10000 seconds from midnight.
QDate toDate(ISC_DATE date) { return QDate::fromJulianDay(qint64(date) + 2400001); }
QTime toTime(ISC_TIME time) { return QTime::fromMSecsSinceStartOfDay(int(time / 10)); }

QByteArray scaledText(qint64 value, short scale, const RegionalSettings& regional) {
    return scale == 0 ? QByteArray::number(value) : toAnsi(formatScaled(value, -scale, regional));
}

// The text form of a value that is not null and not itself text.
QByteArray convertedText(FirebirdStatement& statement, const XSQLVAR& var,
                         const RegionalSettings& regional) {
    switch (var.sqltype & ~1) {
        case SQL_SHORT:
            return scaledText(valueAs<qint16>(var), var.sqlscale, regional);
        case SQL_LONG:
            return scaledText(valueAs<qint32>(var), var.sqlscale, regional);
        case SQL_INT64:
            return scaledText(valueAs<qint64>(var), var.sqlscale, regional);
        case SQL_FLOAT:
            return toAnsi(formatFloatGeneral(valueAs<float>(var), regional));
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            return toAnsi(formatFloatGeneral(valueAs<double>(var), regional));
        case SQL_TYPE_DATE:
            return toAnsi(formatShortDate(toDate(valueAs<ISC_DATE>(var)), regional));
        case SQL_TYPE_TIME:
            return toAnsi(formatLongTime(toTime(valueAs<ISC_TIME>(var)), regional));
        case SQL_TIMESTAMP: {
            const auto stamp = valueAs<ISC_TIMESTAMP>(var);
            return toAnsi(formatDateTime(
                QDateTime(toDate(stamp.timestamp_date), toTime(stamp.timestamp_time)), regional));
        }
        case SQL_BOOLEAN:
            return valueAs<FB_BOOLEAN>(var) ? QByteArrayLiteral("True")
                                            : QByteArrayLiteral("False");
        case SQL_BLOB:
            return statement.readBlob(valueAs<ISC_QUAD>(var));
    }
    throw Error(QStringLiteral("Unsupported type %1 of column '%2'")
                    .arg(var.sqltype & ~1)
                    .arg(QString::fromLatin1(var.aliasname, var.aliasname_length)));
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

// Rows in their text form, one after the other in one buffer.
struct ErpQuery::Batch {
    std::vector<char> bytes;
    std::vector<std::size_t> ends;  // where each value ends in bytes, row after row
    int rows = 0;

    void clear() {
        bytes.clear();
        ends.clear();
        rows = 0;
    }
    QByteArrayView value(int row, int column, int columnCount) const {
        const std::size_t i = std::size_t(row) * std::size_t(columnCount) + std::size_t(column);
        const std::size_t begin = i == 0 ? 0 : ends[i - 1];
        return QByteArrayView(bytes.data() + begin, qsizetype(ends[i] - begin));
    }

    // Reads up to limit rows of the statement's open cursor; false when the result has ended.
    bool fill(FirebirdStatement& statement, int limit, const RegionalSettings& regional) {
        const XSQLDA& columns = statement.columns();
        while (rows < limit) {
            if (!statement.fetch()) return false;
            for (int i = 0; i < columns.sqld; ++i) {
                appendValue(statement, columns.sqlvar[i], regional);
                ends.push_back(bytes.size());
            }
            ++rows;
        }
        return true;
    }

    void appendValue(FirebirdStatement& statement, const XSQLVAR& var,
                     const RegionalSettings& regional) {
        if ((var.sqltype & 1) && *var.sqlind < 0) return;
        switch (var.sqltype & ~1) {
            case SQL_TEXT:
                bytes.insert(bytes.end(), var.sqldata, var.sqldata + var.sqllen);
                return;
            case SQL_VARYING: {
                const char* text = var.sqldata + sizeof(short);
                bytes.insert(bytes.end(), text, text + valueAs<short>(var));
                return;
            }
        }
        const QByteArray text = convertedText(statement, var, regional);
        bytes.insert(bytes.end(), text.begin(), text.end());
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
        for (const auto& batch : ready) rows += batch->rows;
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
    // Copied into the value's own storage: binding a parameter anew costs no allocation.
    QByteArray& param = params_[index];
    param.resize(text.size());
    if (!text.isEmpty()) std::memcpy(param.data(), text.data(), std::size_t(text.size()));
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
    constexpr int kFirstRows = 64;
    if (!batch_) batch_ = std::make_unique<Batch>();
    const bool more = batch_->fill(statement, kFirstRows, regional_);
    columnNames_ = prepared_->columnNames;
    batchRows_ = batch_->rows;
    active_ = true;
    if (more) fetch_ = std::make_unique<Fetch>(statement, regional_);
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
    batchRows_ = batch_->rows;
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

int ErpQuery::fieldIndex(QStringView name) const {
    for (int i = 0; i < fieldCount(); ++i) {
        if (columnNames_[i].compare(name, Qt::CaseInsensitive) == 0) return i;
    }
    return -1;
}

QByteArrayView ErpQuery::fieldBytes(QStringView name) const {
    const int index = fieldIndex(name);
    if (index < 0) {
        throw Error(componentName_, QStringLiteral("Field '%1' not found").arg(name));
    }
    return fieldBytes(index);
}

QByteArrayView ErpQuery::fieldBytes(int index) const {
    return eof() ? QByteArrayView() : batch_->value(row_, index, fieldCount());
}

QByteArray ErpQuery::fieldText(QStringView name) const { return fieldBytes(name).toByteArray(); }

QByteArray ErpQuery::fieldText(int index) const { return fieldBytes(index).toByteArray(); }

}  // namespace kelvara
