#include "db/FirebirdClient.h"

#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <QFile>
#include <QHash>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "db/StopSignals.h"
#include "text/Error.h"

namespace kelvara {

// Entry points taken from the loaded library; their types come from ibase.h, the library itself is
// never linked, since the connection settings name it.
struct FirebirdClient::Api {
    decltype(&::isc_attach_database) attachDatabase;
    decltype(&::isc_create_database) createDatabase;
    decltype(&::isc_detach_database) detachDatabase;
    decltype(&::isc_start_transaction) startTransaction;
    decltype(&::isc_commit_transaction) commitTransaction;
    decltype(&::isc_rollback_transaction) rollbackTransaction;
    decltype(&::isc_dsql_allocate_statement) allocateStatement;
    decltype(&::isc_dsql_prepare) prepare;
    decltype(&::isc_dsql_describe) describe;
    decltype(&::isc_dsql_describe_bind) describeBind;
    decltype(&::isc_dsql_sql_info) sqlInfo;
    decltype(&::isc_dsql_execute) execute;
    decltype(&::isc_dsql_fetch) fetch;
    decltype(&::isc_dsql_free_statement) freeStatement;
    decltype(&::isc_open_blob2) openBlob;
    decltype(&::isc_get_segment) getSegment;
    decltype(&::isc_close_blob) closeBlob;
    decltype(&::fb_interpret) interpret;
    decltype(&::fb_cancel_operation) cancelOperation;
};

namespace {

using Status = ISC_STATUS_ARRAY;

template <typename Fn>
void resolve(void* library, const QString& libraryName, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(dlsym(library, name));
    if (!fn) {
        throw Error(QStringLiteral("Unable to load client library '%1': %2 missing")
                        .arg(libraryName, QLatin1String(name)));
    }
}

// A database parameter block: tag, length byte, value.
class ParameterBlock {
public:
    ParameterBlock() { bytes_.append(char(isc_dpb_version1)); }
    void add(char tag, const QByteArray& value, const char* what) {
        if (value.size() > 255)
            throw Error(QStringLiteral("%1 is too long").arg(QLatin1String(what)));
        bytes_.append(tag);
        bytes_.append(char(value.size()));
        bytes_.append(value);
    }
    void addByte(char tag, char value) { add(tag, QByteArray(1, value), "parameter"); }
    const QByteArray& bytes() const { return bytes_; }
    // Little-endian, as the server reads a number in a parameter block.
    void addInteger(char tag, qint32 value) {
        bytes_.append(tag);
        bytes_.append(char(4));
        for (int i = 0; i < 4; ++i) bytes_.append(char((value >> (8 * i)) & 0xff));
    }
    short size() const { return short(bytes_.size()); }
    const char* data() const { return bytes_.constData(); }

private:
    QByteArray bytes_;
};

// On SIGINT or SIGTERM the library would start shutting itself down on a thread of its own; the
// program decides what a stop signal ends, so those shutdowns are refused.
int refuseSignalShutdown(const int reason, const int, void*) {
    return reason == fb_shutrsn_signal ? 1 : 0;
}

FirebirdClient::Api* loadApi(const QString& library) {
    void* handle = dlopen(QFile::encodeName(library).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        throw Error(QStringLiteral("Unable to load client library '%1': %2")
                        .arg(library, QString::fromLocal8Bit(dlerror())));
    }
    // Never closed, not even when an entry is missing: its initialisation has run.
    auto api = std::make_unique<FirebirdClient::Api>();
    resolve(handle, library, "isc_attach_database", api->attachDatabase);
    resolve(handle, library, "isc_create_database", api->createDatabase);
    resolve(handle, library, "isc_detach_database", api->detachDatabase);
    resolve(handle, library, "isc_start_transaction", api->startTransaction);
    resolve(handle, library, "isc_commit_transaction", api->commitTransaction);
    resolve(handle, library, "isc_rollback_transaction", api->rollbackTransaction);
    resolve(handle, library, "isc_dsql_allocate_statement", api->allocateStatement);
    resolve(handle, library, "isc_dsql_prepare", api->prepare);
    resolve(handle, library, "isc_dsql_describe", api->describe);
    resolve(handle, library, "isc_dsql_describe_bind", api->describeBind);
    resolve(handle, library, "isc_dsql_sql_info", api->sqlInfo);
    resolve(handle, library, "isc_dsql_execute", api->execute);
    resolve(handle, library, "isc_dsql_fetch", api->fetch);
    resolve(handle, library, "isc_dsql_free_statement", api->freeStatement);
    resolve(handle, library, "isc_open_blob2", api->openBlob);
    resolve(handle, library, "isc_get_segment", api->getSegment);
    resolve(handle, library, "isc_close_blob", api->closeBlob);
    resolve(handle, library, "fb_interpret", api->interpret);
    resolve(handle, library, "fb_cancel_operation", api->cancelOperation);
    decltype(&::fb_shutdown_callback) shutdownCallback = nullptr;
    resolve(handle, library, "fb_shutdown_callback", shutdownCallback);
    Status status;
    shutdownCallback(status, refuseSignalShutdown, fb_shut_confirmation, nullptr);
    if (status[0] == 1 && status[1] != 0) {
        throw Error(QStringLiteral("Unable to load client library '%1': no shutdown callback")
                        .arg(library));
    }
    return api.release();
}

// Each library once for the whole run, kept loaded until the process ends.
const FirebirdClient::Api& loadedApi(const QString& library) {
    static std::mutex mutex;
    static QHash<QString, const FirebirdClient::Api*> loaded;
    const std::lock_guard lock(mutex);
    const FirebirdClient::Api*& api = loaded[library];
    if (!api) {
        try {
            api = loadApi(library);
        } catch (...) {
            loaded.remove(library);
            throw;
        }
    }
    return *api;
}

// The server's lines for a status vector.
QString statusText(const FirebirdClient::Api& api, const ISC_STATUS* status) {
    QStringList lines;
    const ISC_STATUS* vector = status;
    char line[1024];
    while (api.interpret(line, sizeof line, &vector) > 0) {
        lines.append(QString::fromLocal8Bit(line));
    }
    return lines.join(u'\n');
}

// Attaches given up on that still run in a client library.
std::atomic<int> attachesLeftRunning{0};

// An attach on a thread of its own; when nobody waits for it any more, it detaches again.
struct PendingAttach {
    PendingAttach(const FirebirdClient::Api& api, QByteArray database, QByteArray dpb)
        : api(api), database(std::move(database)), dpb(std::move(dpb)) {}

    void run() {
        Status status;
        isc_db_handle handle = 0;
        api.attachDatabase(status, 0, database.constData(), &handle, short(dpb.size()),
                           dpb.constData());
        // Read here: the status may point into this thread's own storage.
        const QString text = handle ? QString() : statusText(api, status);
        const std::lock_guard lock(mutex);
        if (abandoned) {
            if (handle) api.detachDatabase(status, &handle);
            --attachesLeftRunning;
            return;
        }
        db = handle;
        failure = text;
        finished = true;
        changed.notify_all();
    }

    const FirebirdClient::Api& api;
    const QByteArray database;
    const QByteArray dpb;
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    bool abandoned = false;
    isc_db_handle db = 0;
    QString failure;
};

qint64 monotonicMilliseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

// Watches the calls that wait for the server and ends them on the attachment when the server has
// been silent too long or a stop signal ends the work. A call that returns is the server's
// answer; overlapping calls are one wait.
struct FirebirdWatchdog {
    enum Reason { None, Timeout, Stopped };

    FirebirdWatchdog(const FirebirdClient::Api& api, int timeoutSeconds)
        : api(api), timeoutMs(qint64(timeoutSeconds) * 1000) {}
    ~FirebirdWatchdog() { stopWatching(); }

    void begin() {
        // Set before the count: the watchdog never sees a wait with an older answer's time.
        if (waiting.load() == 0) lastAnswer = monotonicMilliseconds();
        waiting.fetch_add(1);
    }
    void end() {
        lastAnswer = monotonicMilliseconds();
        waiting.fetch_sub(1);
    }

    void watch(isc_db_handle db) {
        stopWatching();
        watched = db;
        reason = None;
        quit = false;
        thread = std::thread([this] { run(); });
    }
    void stopWatching() {
        if (!thread.joinable()) return;
        {
            const std::lock_guard lock(mutex);
            quit = true;
        }
        wake.notify_all();
        thread.join();
    }

    void run() {
        std::unique_lock lock(mutex);
        while (!wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return quit; })) {
            if (waiting.load() == 0) continue;
            if (stopSignal() != 0) {
                endAttachment(Stopped);
            } else if (monotonicMilliseconds() - lastAnswer.load() > timeoutMs) {
                endAttachment(Timeout);
            }
            if (reason != None) return;
        }
    }
    void endAttachment(Reason why) {
        reason = why;
        // Abort, not raise: a frozen server would never answer a cancel request; this closes
        // the connection under the waiting call.
        ISC_STATUS_ARRAY status;
        isc_db_handle db = watched;
        api.cancelOperation(status, &db, fb_cancel_abort);
    }

    // The error that ended the attachment, if the watchdog did.
    void throwReason() const {
        switch (reason.load()) {
            case None:
                return;
            case Stopped:
                throw Interrupted(stopSignal());
            case Timeout:
                throw timeoutError();
        }
    }
    Error timeoutError() const {
        return Error(
            QStringLiteral("ERP server did not answer within %1 seconds").arg(timeoutMs / 1000));
    }

    const FirebirdClient::Api& api;
    const qint64 timeoutMs;
    std::atomic<int> waiting{0};
    std::atomic<qint64> lastAnswer{0};
    std::atomic<Reason> reason{None};
    isc_db_handle watched = 0;
    std::mutex mutex;
    std::condition_variable wake;
    bool quit = false;
    std::thread thread;
};

int leaveProcess(int status) {
    if (attachesLeftRunning.load() > 0) {
        std::fflush(nullptr);
        _exit(status);
    }
    return status;
}

FirebirdClient::Waiting::Waiting(const FirebirdClient& client) : watchdog_(*client.watchdog_) {
    watchdog_.begin();
}

FirebirdClient::Waiting::~Waiting() { watchdog_.end(); }

FirebirdClient::FirebirdClient(const QString& library, int answerTimeoutSeconds)
    : api_(&loadedApi(library)),
      watchdog_(std::make_unique<FirebirdWatchdog>(*api_, answerTimeoutSeconds)) {}

FirebirdClient::~FirebirdClient() {
    if (db_) {
        // Nobody is left to hear of a failed detach; the server drops the attachment anyway.
        Status status;
        const Waiting waiting(*this);
        api_->detachDatabase(status, &db_);
    }
    watchdog_->stopWatching();
}

bool FirebirdClient::broken() const { return watchdog_->reason != FirebirdWatchdog::None; }

void FirebirdClient::attach(const QByteArray& database, const Login& login) {
    ParameterBlock dpb;
    if (!login.user.isEmpty()) dpb.add(isc_dpb_user_name, login.user, "User_Name");
    if (!login.password.isEmpty()) dpb.add(isc_dpb_password, login.password, "Password");
    if (!login.charSet.isEmpty()) dpb.add(isc_dpb_lc_ctype, login.charSet, "ServerCharSet");
    dpb.addByte(isc_dpb_sql_dialect, char(login.dialect));
    // Also the library's own limit on the wait for the server's first answer.
    dpb.addInteger(isc_dpb_connect_timeout, qint32(watchdog_->timeoutMs / 1000));

    // No call can be ended before there is an attachment: the attach runs on a thread of its
    // own, which is left to finish by itself when the server stays silent or a stop signal
    // ends the work.
    auto pending = std::make_shared<PendingAttach>(*api_, database, dpb.bytes());
    std::thread([pending] { pending->run(); }).detach();
    const qint64 started = monotonicMilliseconds();
    std::unique_lock lock(pending->mutex);
    while (!pending->changed.wait_for(lock, std::chrono::milliseconds(100),
                                      [&] { return pending->finished; })) {
        const int signal = stopSignal();
        if (signal == 0 && monotonicMilliseconds() - started <= watchdog_->timeoutMs) continue;
        pending->abandoned = true;
        ++attachesLeftRunning;
        if (signal != 0) throw Interrupted(signal);
        throw watchdog_->timeoutError();
    }
    if (!pending->db) {
        if (monotonicMilliseconds() - started >= watchdog_->timeoutMs) {
            throw watchdog_->timeoutError();
        }
        throw Error(pending->failure);
    }
    db_ = pending->db;
    dialect_ = login.dialect;
    watchdog_->watch(db_);
}

void FirebirdClient::create(const QByteArray& database, const QByteArray& user) {
    ParameterBlock dpb;
    dpb.add(isc_dpb_user_name, user, "user name");
    dpb.add(isc_dpb_set_db_charset, QByteArrayLiteral("NONE"), "character set");
    dpb.addByte(isc_dpb_sql_dialect, 3);
    Status status;
    api_->createDatabase(status, 0, database.constData(), &db_, dpb.size(), dpb.data(), 0);
    check(status);
    dialect_ = 3;
    watchdog_->watch(db_);
}

void FirebirdClient::detach() {
    if (!db_) return;
    Status status;
    {
        const Waiting waiting(*this);
        api_->detachDatabase(status, &db_);
    }
    watchdog_->stopWatching();
    db_ = 0;
    check(status);
}

void FirebirdClient::fail(const ISC_STATUS* status) const {
    // The connection closed under a call gives "Error reading data from the connection."; the
    // reason it was closed is what the operator needs.
    watchdog_->throwReason();
    throw Error(statusText(*api_, status));
}

FirebirdTransaction::FirebirdTransaction(FirebirdClient& client, Kind kind) : client_(client) {
    static const char readOnly[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed,
                                    isc_tpb_rec_version, isc_tpb_wait};
    static const char readWrite[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency,
                                     isc_tpb_wait};
    const bool ro = kind == Kind::ReadOnlyReadCommitted;
    Status status;
    const FirebirdClient::Waiting waiting(client_);
    client_.api().startTransaction(status, &tr_, 1, client_.db(),
                                   ro ? sizeof readOnly : sizeof readWrite,
                                   ro ? readOnly : readWrite);
    client_.check(status);
}

FirebirdTransaction::~FirebirdTransaction() {
    if (tr_) {
        // Only reached while an error is on its way out; that error is the one to report.
        Status status;
        const FirebirdClient::Waiting waiting(client_);
        client_.api().rollbackTransaction(status, &tr_);
    }
}

void FirebirdTransaction::commit() {
    Status status;
    {
        const FirebirdClient::Waiting waiting(client_);
        client_.api().commitTransaction(status, &tr_);
    }
    client_.check(status);
}

namespace {

void resizeSqlda(std::vector<char>& storage, short count) {
    const short n = count > 0 ? count : 1;
    storage.assign(XSQLDA_LENGTH(n), 0);
    auto* da = reinterpret_cast<XSQLDA*>(storage.data());
    da->version = SQLDA_VERSION1;
    da->sqln = n;
}

XSQLDA* writable(std::vector<char>& storage) { return reinterpret_cast<XSQLDA*>(storage.data()); }

// Room for the value of one column: VARCHAR carries its 2-byte length in front.
std::size_t valueSize(const XSQLVAR& var) {
    const int type = var.sqltype & ~1;
    return std::size_t(var.sqllen) + (type == SQL_VARYING ? sizeof(short) : 0);
}

}  // namespace

FirebirdStatement::FirebirdStatement(FirebirdClient& client, FirebirdTransaction& transaction,
                                     const QByteArray& sql)
    : client_(client), transaction_(transaction) {
    const auto& api = client_.api();
    const FirebirdClient::Waiting waiting(client_);
    Status status;
    api.allocateStatement(status, client_.db(), &stmt_);
    client_.check(status);

    resizeSqlda(out_, 1);
    api.prepare(status, transaction_.handle(), &stmt_, 0, sql.constData(), client_.dialect(),
                writable(out_));
    client_.check(status);
    if (writable(out_)->sqld > writable(out_)->sqln) {
        resizeSqlda(out_, writable(out_)->sqld);
        api.describe(status, &stmt_, 1, writable(out_));
        client_.check(status);
    }
    describeColumns();

    resizeSqlda(in_, 1);
    api.describeBind(status, &stmt_, 1, writable(in_));
    client_.check(status);
    if (writable(in_)->sqld > writable(in_)->sqln) {
        resizeSqlda(in_, writable(in_)->sqld);
        api.describeBind(status, &stmt_, 1, writable(in_));
        client_.check(status);
    }

    const char item = isc_info_sql_stmt_type;
    char info[16];
    api.sqlInfo(status, &stmt_, 1, &item, sizeof info, info);
    client_.check(status);
    if (info[0] == isc_info_sql_stmt_type) {
        const int length =
            static_cast<unsigned char>(info[1]) | (static_cast<unsigned char>(info[2]) << 8);
        for (int i = 0; i < length; ++i)
            type_ |= static_cast<unsigned char>(info[3 + i]) << (8 * i);
    }
}

FirebirdStatement::~FirebirdStatement() {
    // Freeing cannot fail in a way the caller could act on; the transaction ends it anyway.
    Status status;
    const FirebirdClient::Waiting waiting(client_);
    client_.api().freeStatement(status, &stmt_, DSQL_drop);
}

void FirebirdStatement::describeColumns() {
    XSQLDA* da = writable(out_);
    std::size_t total = 0;
    for (int i = 0; i < da->sqld; ++i) {
        total += (valueSize(da->sqlvar[i]) + 7) & ~std::size_t(7);
    }
    outBuffer_.assign(total, 0);
    outNulls_.assign(std::size_t(da->sqld), 0);
    std::size_t offset = 0;
    for (int i = 0; i < da->sqld; ++i) {
        XSQLVAR& var = da->sqlvar[i];
        var.sqldata = outBuffer_.data() + offset;
        var.sqlind = &outNulls_[std::size_t(i)];
        offset += (valueSize(var) + 7) & ~std::size_t(7);
    }
}

void FirebirdStatement::execute(const QList<QByteArray>& params) {
    XSQLDA* in = writable(in_);
    if (in->sqld > params.size()) {
        throw Error(QStringLiteral("No value for parameter %1").arg(params.size() + 1));
    }
    for (int i = 0; i < in->sqld; ++i) {
        const QByteArray& text = params[i];
        if (text.size() > 32767) throw Error(QStringLiteral("Parameter %1 is too long").arg(i + 1));
        // Every parameter goes as text of character set NONE: the server converts it to the
        // type it compares with and reports a text it cannot read.
        XSQLVAR& var = in->sqlvar[i];
        var.sqltype = SQL_TEXT;
        var.sqlsubtype = 0;
        var.sqlscale = 0;
        var.sqllen = short(text.size());
        var.sqldata = const_cast<char*>(text.constData());
        var.sqlind = nullptr;
    }
    // A run that ended in an error leaves its cursor open.
    if (cursorOpen_) closeCursor();
    Status status;
    {
        const FirebirdClient::Waiting waiting(client_);
        client_.api().execute(status, transaction_.handle(), &stmt_, 1, in->sqld ? in : nullptr);
    }
    client_.check(status);
    cursorOpen_ = type_ == isc_info_sql_stmt_select || type_ == isc_info_sql_stmt_select_for_upd;
}

bool FirebirdStatement::fetch() {
    Status status;
    ISC_STATUS result;
    {
        const FirebirdClient::Waiting waiting(client_);
        result = client_.api().fetch(status, &stmt_, 1, writable(out_));
    }
    if (result == 100) {
        closeCursor();
        return false;
    }
    client_.check(status);
    return true;
}

void FirebirdStatement::closeCursor() {
    cursorOpen_ = false;
    Status status;
    {
        const FirebirdClient::Waiting waiting(client_);
        client_.api().freeStatement(status, &stmt_, DSQL_close);
    }
    client_.check(status);
}

QByteArray FirebirdStatement::readBlob(const ISC_QUAD& id) {
    const auto& api = client_.api();
    const FirebirdClient::Waiting waiting(client_);
    Status status;
    isc_blob_handle blob = 0;
    ISC_QUAD blobId = id;
    api.openBlob(status, client_.db(), transaction_.handle(), &blob, &blobId, 0, nullptr);
    client_.check(status);
    QByteArray bytes;
    char segment[32768];
    for (;;) {
        unsigned short length = 0;
        const ISC_STATUS result =
            api.getSegment(status, &blob, &length, sizeof segment - 1, segment);
        if (result != 0 && result != isc_segment) break;
        bytes.append(segment, length);
    }
    const bool ended = status[1] == isc_segstr_eof;
    if (!ended) {
        Status closing;
        api.closeBlob(closing, &blob);
        client_.fail(status);
    }
    api.closeBlob(status, &blob);
    client_.check(status);
    return bytes;
}

}  // namespace kelvara
