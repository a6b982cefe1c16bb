/*
 * Loads a Firebird client library at run time and wraps an attachment, its transactions and its
 * prepared statements over the library's object interface. A few legacy ISC calls (blobs, cancel,
 * status text) are taken by dlsym. Each library is loaded once per process and never unloaded.
 * FirebirdClient attaches on a thread of its own, so a silent server can be given up on, then
 * hands the database handle to a FirebirdWatchdog thread. That thread aborts the attachment when a
 * call marked by Waiting hears nothing for too long or when a stop signal arrives; failures then
 * report the watchdog's reason. FirebirdTransaction and FirebirdStatement hold a reference to the
 * client and use its attachment; statements bind every parameter as text and expose their columns
 * through an XSQLDA over one output buffer.
 */
#include "db/FirebirdClient.h"

#include <dlfcn.h>
#include <firebird/Interface.h>
#include <time.h>
#include <unistd.h>

#include <QFile>
#include <QHash>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "db/StopSignals.h"
#include "text/Error.h"

namespace kelvara {

// Entry points taken from the loaded library; their types come from ibase.h, the library itself is
// never linked, since the connection settings name it.
struct FirebirdClient::Api {
    // Legacy entry points: blob reading, status formatting, cancelling, and the handles that
    // translate interface objects for those calls.
    decltype(&::isc_open_blob2) openBlob;
    decltype(&::isc_get_segment) getSegment;
    decltype(&::isc_close_blob) closeBlob;
    decltype(&::fb_interpret) interpret;
    decltype(&::fb_cancel_operation) cancelOperation;
    decltype(&::fb_get_database_handle) databaseHandle;
    decltype(&::fb_get_transaction_handle) transactionHandle;
    // Root of the object interface; statuses, providers and metadata builders all come from it.
    Firebird::IMaster* master;
};

// A status for calls of the object interface, cleared before each; one thread at a time.
class ObjectStatus {
public:
    explicit ObjectStatus(const FirebirdClient::Api& api)
        : status_(api.master->getStatus()), wrapper_(status_) {}
    ~ObjectStatus() { status_->dispose(); }
    ObjectStatus(const ObjectStatus&) = delete;
    ObjectStatus& operator=(const ObjectStatus&) = delete;

    // Every object-interface call needs a fresh status; otherwise failed() and errors() could
    // report an earlier call's error.
    Firebird::CheckStatusWrapper* fresh() {
        wrapper_.init();
        return &wrapper_;
    }
    bool failed() const { return (wrapper_.getState() & Firebird::IStatus::STATE_ERRORS) != 0; }
    const ISC_STATUS* errors() const { return wrapper_.getErrors(); }

private:
    Firebird::IStatus* status_;
    Firebird::CheckStatusWrapper wrapper_;
};

namespace {

using Status = ISC_STATUS_ARRAY;

// fn is taken by reference, so the caller's pointer is filled in place; a missing symbol throws an
// error that names it.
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
    // Every block begins with the version byte, followed by entries of tag, length and value.
    ParameterBlock() { bytes_.append(char(isc_dpb_version1)); }
    void add(char tag, const QByteArray& value, const char* what) {
        // The length must fit in one byte: a 300-byte password throws "Password is too long".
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
    // RTLD_NOW resolves all of the library's symbols at load time, so a broken library fails here
    // rather than in the middle of a call. RTLD_LOCAL keeps its symbols out of the global
    // namespace.
    void* handle = dlopen(QFile::encodeName(library).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        throw Error(QStringLiteral("Unable to load client library '%1': %2")
                        .arg(library, QString::fromLocal8Bit(dlerror())));
    }
    // Never closed, not even when an entry is missing: its initialisation has run.
    auto api = std::make_unique<FirebirdClient::Api>();
    resolve(handle, library, "isc_open_blob2", api->openBlob);
    resolve(handle, library, "isc_get_segment", api->getSegment);
    resolve(handle, library, "isc_close_blob", api->closeBlob);
    resolve(handle, library, "fb_interpret", api->interpret);
    resolve(handle, library, "fb_cancel_operation", api->cancelOperation);
    resolve(handle, library, "fb_get_database_handle", api->databaseHandle);
    resolve(handle, library, "fb_get_transaction_handle", api->transactionHandle);
    decltype(&Firebird::fb_get_master_interface) masterInterface = nullptr;
    resolve(handle, library, "fb_get_master_interface", masterInterface);
    api->master = masterInterface();
    decltype(&::fb_shutdown_callback) shutdownCallback = nullptr;
    resolve(handle, library, "fb_shutdown_callback", shutdownCallback);
    Status status;
    // The callback is registered only for the confirmation phase (fb_shut_confirmation), which is
    // where a shutdown can be refused.
    shutdownCallback(status, refuseSignalShutdown, fb_shut_confirmation, nullptr);
    // Status vector convention: element 0 equal to 1 introduces an error code, and a nonzero code
    // in element 1 means the call failed.
    if (status[0] == 1 && status[1] != 0) {
        throw Error(QStringLiteral("Unable to load client library '%1': no shutdown callback")
                        .arg(library));
    }
    // Ownership passes to the process-wide table in loadedApi; the Api is never deleted.
    return api.release();
}

// Each library once for the whole run, kept loaded until the process ends.
const FirebirdClient::Api& loadedApi(const QString& library) {
    // The mutex makes clients created on several threads with the same library load it only once.
    static std::mutex mutex;
    static QHash<QString, const FirebirdClient::Api*> loaded;
    const std::lock_guard lock(mutex);
    // operator[] inserts a null entry, so a failed load removes it again; the table then holds
    // only loaded libraries, and a later call tries anew.
    const FirebirdClient::Api*& api = loaded[library];
    if (!api) {
        try {
            api = loadApi(library);
        } catch (...) {
            loaded.remove(library);
            throw;
        }
    }
    // The reference stays valid after a rehash, since the table moves only the pointer and the Api
    // itself never moves.
    return *api;
}

// The server's lines for a status vector.
QString statusText(const FirebirdClient::Api& api, const ISC_STATUS* status) {
    QStringList lines;
    const ISC_STATUS* vector = status;
    char line[1024];
    // fb_interpret advances vector past each message it formats and returns 0 once none is left;
    // each line is cut to the 1024-byte buffer.
    while (api.interpret(line, sizeof line, &vector) > 0) {
        lines.append(QString::fromLocal8Bit(line));
    }
    return lines.join(u'\n');
}

// Detaches; a failed detach lets go of the attachment all the same.
void endAttachment(const FirebirdClient::Api& api, Firebird::IAttachment* attachment) {
    // On success detach also releases the interface object; only after a failure does it still
    // need release().
    ObjectStatus status(api);
    attachment->detach(status.fresh());
    if (status.failed()) attachment->release();
}

// Attaches given up on that still run in a client library.
std::atomic<int> attachesLeftRunning{0};

// An attach on a thread of its own; when nobody waits for it any more, it detaches again.
struct PendingAttach {
    // Shared through a shared_ptr between the waiting caller and the detached thread, so it
    // outlives whichever of the two finishes first.
    PendingAttach(const FirebirdClient::Api& api, QByteArray database, QByteArray dpb)
        : api(api), database(std::move(database)), dpb(std::move(dpb)) {}

    void run() {
        ObjectStatus status(api);
        Firebird::IProvider* provider = api.master->getDispatcher();
        Firebird::IAttachment* attached =
            provider->attachDatabase(status.fresh(), database.constData(), unsigned(dpb.size()),
                                     reinterpret_cast<const unsigned char*>(dpb.constData()));
        provider->release();
        // Read here: the status may point into this thread's own storage.
        const QString text = attached ? QString() : statusText(api, status.errors());
        // Under the lock that attach() holds while it decides to give up, so either the waiter
        // takes the result or this thread sees abandoned; never both.
        const std::lock_guard lock(mutex);
        if (abandoned) {
            // Nobody will take this attachment any more, so it is ended here.
            if (attached) endAttachment(api, attached);
            --attachesLeftRunning;
            return;
        }
        attachment = attached;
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
    Firebird::IAttachment* attachment = nullptr;
    QString failure;
};

// A monotonic clock ignores changes to the wall clock; the coarse variant is cheap, and its
// resolution of a few milliseconds suits 100 ms polling. For example, 2 s and 500000000 ns give
// 2500 ms.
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

    // Seconds become milliseconds: 30 gives 30000.
    FirebirdWatchdog(const FirebirdClient::Api& api, int timeoutSeconds)
        : api(api), timeoutMs(qint64(timeoutSeconds) * 1000) {}
    ~FirebirdWatchdog() { stopWatching(); }

    // Overlapping calls share one wait: only the first one to start resets lastAnswer, and later
    // ones keep the running timer.
    void begin() {
        // Set before the count: the watchdog never sees a wait with an older answer's time.
        if (waiting.load() == 0) lastAnswer = monotonicMilliseconds();
        waiting.fetch_add(1);
    }
    // Every returning call counts as an answer and refreshes lastAnswer, even while other calls
    // are still waiting.
    void end() {
        lastAnswer = monotonicMilliseconds();
        waiting.fetch_sub(1);
    }

    // Starts a fresh thread for the new handle and clears reason, so a new attachment does not
    // count as broken.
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

    // Wakes every 100 ms and acts only while a call is waiting. With a 30 s timeout and the last
    // answer at 10000 ms, a poll at 40001 ms sees 30001 > 30000 and aborts. The thread then
    // returns, since the attachment is gone and there is nothing left to watch.
    void run() {
        std::unique_lock lock(mutex);
        while (!wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return quit; })) {
            if (waiting.load() == 0) continue;
            // A stop signal is checked first, so it takes precedence over a timeout in the reason
            // reported.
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
        // The handle is passed by pointer, so a copy is handed over; the status of the cancel
        // itself is not examined.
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
    // waiting counts the calls in progress. reason is atomic because broken() and throwReason()
    // read it from other threads than the watchdog's.
    std::atomic<int> waiting{0};
    std::atomic<qint64> lastAnswer{0};
    std::atomic<Reason> reason{None};
    // Written only in watch(), before the thread that reads it starts.
    isc_db_handle watched = 0;
    std::mutex mutex;
    std::condition_variable wake;
    bool quit = false;
    std::thread thread;
};

// While an abandoned attach may still run inside the library, _exit skips atexit handlers and
// static destructors that would otherwise run under it. Since _exit does not flush stdio, the
// buffers are flushed first.
int leaveProcess(int status) {
    if (attachesLeftRunning.load() > 0) {
        std::fflush(nullptr);
        _exit(status);
    }
    return status;
}

// Marks one call that waits for the server for as long as this object lives; the watchdog times
// only marked calls.
FirebirdClient::Waiting::Waiting(const FirebirdClient& client) : watchdog_(*client.watchdog_) {
    watchdog_.begin();
}

FirebirdClient::Waiting::~Waiting() { watchdog_.end(); }

FirebirdClient::FirebirdClient(const QString& library, int answerTimeoutSeconds)
    : api_(&loadedApi(library)),
      watchdog_(std::make_unique<FirebirdWatchdog>(*api_, answerTimeoutSeconds)) {}

// The detach is marked as waiting, so the watchdog can still abort it if it hangs; only then is
// the watchdog thread stopped.
FirebirdClient::~FirebirdClient() {
    if (attachment_) {
        // Nobody is left to hear of a failed detach; the server drops the attachment anyway.
        const Waiting waiting(*this);
        endAttachment(*api_, attachment_);
    }
    watchdog_->stopWatching();
}

// Stays true once the watchdog has ended the attachment, until watch() starts anew for another
// attachment.
bool FirebirdClient::broken() const { return watchdog_->reason != FirebirdWatchdog::None; }

void FirebirdClient::attach(const QByteArray& database, const Login& login) {
    // User, password and character set are added only when given; the dialect is always added, as
    // a single byte.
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
    // Polls every 100 ms. Because the lock is held while abandoned is set, run() either finishes
    // before this loop gives up or later sees abandoned and cleans up after itself.
    while (!pending->changed.wait_for(lock, std::chrono::milliseconds(100),
                                      [&] { return pending->finished; })) {
        const int signal = stopSignal();
        if (signal == 0 && monotonicMilliseconds() - started <= watchdog_->timeoutMs) continue;
        pending->abandoned = true;
        // Counted before throwing, so leaveProcess knows the library is still busy.
        ++attachesLeftRunning;
        if (signal != 0) throw Interrupted(signal);
        throw watchdog_->timeoutError();
    }
    if (!pending->attachment) {
        // A failure that arrives only after the deadline, such as the library's own connect
        // timeout, is reported as the watchdog's timeout rather than as the library's text.
        if (monotonicMilliseconds() - started >= watchdog_->timeoutMs) {
            throw watchdog_->timeoutError();
        }
        throw Error(pending->failure);
    }
    takeAttachment(pending->attachment);
    dialect_ = login.dialect;
}

// The legacy database handle is needed for cancelling and blob reads. If it cannot be had, the
// attachment is ended and the call throws; the watchdog starts only once the attachment is stored.
void FirebirdClient::takeAttachment(Firebird::IAttachment* attachment) {
    Status status;
    isc_db_handle db = 0;
    api_->databaseHandle(status, &db, attachment);
    if (status[0] == 1 && status[1] != 0) {
        endAttachment(*api_, attachment);
        fail(status);
    }
    attachment_ = attachment;
    db_ = db;
    watchdog_->watch(db_);
}

// Creates a new database with character set NONE and dialect 3. The call is not marked as waiting,
// and no watchdog runs yet.
void FirebirdClient::create(const QByteArray& database, const QByteArray& user) {
    ParameterBlock dpb;
    dpb.add(isc_dpb_user_name, user, "user name");
    dpb.add(isc_dpb_set_db_charset, QByteArrayLiteral("NONE"), "character set");
    dpb.addByte(isc_dpb_sql_dialect, 3);
    ObjectStatus status(*api_);
    Firebird::IProvider* provider = api_->master->getDispatcher();
    Firebird::IAttachment* created =
        provider->createDatabase(status.fresh(), database.constData(), unsigned(dpb.size()),
                                 reinterpret_cast<const unsigned char*>(dpb.data()));
    provider->release();
    check(status.errors());
    takeAttachment(created);
    dialect_ = 3;
}

// The detach is marked as waiting, so a hung server is still aborted. The watchdog stops only
// after the call returns, because the handle it would cancel is gone. The state is cleared before
// errors are reported, so the client counts as detached either way.
void FirebirdClient::detach() {
    if (!attachment_) return;
    ObjectStatus status(*api_);
    {
        const Waiting waiting(*this);
        attachment_->detach(status.fresh());
    }
    watchdog_->stopWatching();
    if (status.failed()) attachment_->release();
    attachment_ = nullptr;
    db_ = 0;
    check(status.errors());
}

void FirebirdClient::fail(const ISC_STATUS* status) const {
    // The connection closed under a call gives "Error reading data from the connection."; the
    // reason it was closed is what the operator needs.
    watchdog_->throwReason();
    throw Error(statusText(*api_, status));
}

FirebirdTransaction::FirebirdTransaction(FirebirdClient& client, Kind kind) : client_(client) {
    // Read committed with record versions reads the latest committed version of a row.
    // isc_tpb_wait makes a lock conflict wait instead of failing at once; the read-write kind
    // reads a snapshot instead.
    static const char readOnly[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed,
                                    isc_tpb_rec_version, isc_tpb_wait};
    static const char readWrite[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency,
                                     isc_tpb_wait};
    const bool ro = kind == Kind::ReadOnlyReadCommitted;
    ObjectStatus status(client_.api());
    {
        const FirebirdClient::Waiting waiting(client_);
        transaction_ = client_.attachment()->startTransaction(
            status.fresh(), ro ? sizeof readOnly : sizeof readWrite,
            reinterpret_cast<const unsigned char*>(ro ? readOnly : readWrite));
    }
    client_.check(status.errors());
    Status handleStatus;
    // readBlob needs the legacy transaction handle. If it cannot be had, the transaction is rolled
    // back and fail() throws.
    client_.api().transactionHandle(handleStatus, &tr_, transaction_);
    if (handleStatus[0] == 1 && handleStatus[1] != 0) {
        rollback();
        client_.fail(handleStatus);
    }
}

FirebirdTransaction::~FirebirdTransaction() {
    // Only reached while an error is on its way out; that error is the one to report.
    if (transaction_) rollback();
}

// A failed rollback still releases the interface object. The fields are cleared either way, and no
// error is reported.
void FirebirdTransaction::rollback() {
    ObjectStatus status(client_.api());
    {
        const FirebirdClient::Waiting waiting(client_);
        transaction_->rollback(status.fresh());
    }
    if (status.failed()) transaction_->release();
    transaction_ = nullptr;
    tr_ = 0;
}

void FirebirdTransaction::commit() {
    ObjectStatus status(client_.api());
    {
        const FirebirdClient::Waiting waiting(client_);
        transaction_->commit(status.fresh());
    }
    // The fields are cleared only after the check. If the check throws, transaction_ stays set and
    // the destructor rolls back, as when ErpConnection::close lets its local copy go.
    client_.check(status.errors());
    transaction_ = nullptr;
    tr_ = 0;
}

// The message layout for one combination of parameter lengths, keyed by lengths; offsets and
// nullOffsets locate each value in the input buffer.
struct FirebirdStatement::ParamsMetadata {
    std::vector<qsizetype> lengths;
    Firebird::IMessageMetadata* metadata;
    unsigned messageLength;
    std::vector<unsigned> offsets;
    std::vector<unsigned> nullOffsets;
};

// A constructor that throws runs no destructor, so a failure after a successful prepare frees the
// statement through releaseAll() before rethrowing.
FirebirdStatement::FirebirdStatement(FirebirdClient& client, FirebirdTransaction& transaction,
                                     const QByteArray& sql)
    : client_(client),
      transaction_(transaction),
      status_(std::make_unique<ObjectStatus>(client.api())) {
    ObjectStatus& status = *status_;
    {
        const FirebirdClient::Waiting waiting(client_);
        statement_ = client_.attachment()->prepare(status.fresh(), transaction_.transaction(), 0,
                                                   sql.constData(), client_.dialect(),
                                                   Firebird::IStatement::PREPARE_PREFETCH_METADATA);
    }
    client_.check(status.errors());
    try {
        type_ = int(statement_->getType(status.fresh()));
        client_.check(status.errors());
        Firebird::IMessageMetadata* params = statement_->getInputMetadata(status.fresh());
        client_.check(status.errors());
        // Only the count of input parameters is kept; their declared types are replaced at each
        // execute by text metadata built from the bound values.
        paramCount_ = int(params->getCount(status.fresh()));
        params->release();
        columnsMetadata_ = statement_->getOutputMetadata(status.fresh());
        client_.check(status.errors());
        describeColumns();
    } catch (...) {
        releaseAll();
        throw;
    }
}

FirebirdStatement::~FirebirdStatement() {
    // Freeing cannot fail in a way the caller could act on; the transaction ends it anyway.
    const FirebirdClient::Waiting waiting(client_);
    releaseAll();
}

// Closes any open cursor, releases all cached metadata, then frees the statement; a failed close
// or free still releases the interface object.
void FirebirdStatement::releaseAll() {
    ObjectStatus& status = *status_;
    if (cursor_) {
        cursor_->close(status.fresh());
        if (status.failed()) cursor_->release();
        cursor_ = nullptr;
    }
    for (const ParamsMetadata& known : paramsMetadata_) known.metadata->release();
    paramsMetadata_.clear();
    if (columnsMetadata_) columnsMetadata_->release();
    columnsMetadata_ = nullptr;
    statement_->free(status.fresh());
    if (status.failed()) statement_->release();
}

// Builds an XSQLDA whose sqldata and sqlind point into outBuffer_, so each fetchNext writes the
// row where the XSQLVARs read it, without copying. outBuffer_ must not be reallocated afterwards.
// sqln is at least 1, so the allocation holds one XSQLVAR even for a statement without columns,
// while sqld keeps the real count.
void FirebirdStatement::describeColumns() {
    ObjectStatus& status = *status_;
    Firebird::IMessageMetadata* columns = columnsMetadata_;
    const int count = int(columns->getCount(status.fresh()));
    outBuffer_.assign(columns->getMessageLength(status.fresh()), 0);
    client_.check(status.errors());
    out_.assign(XSQLDA_LENGTH(std::max(count, 1)), 0);
    auto* da = reinterpret_cast<XSQLDA*>(out_.data());
    da->version = SQLDA_VERSION1;
    da->sqln = short(std::max(count, 1));
    da->sqld = short(count);
    for (int i = 0; i < count; ++i) {
        const unsigned n = unsigned(i);
        // One fresh status per column, checked once after its last getter.
        Firebird::CheckStatusWrapper* st = status.fresh();
        XSQLVAR& var = da->sqlvar[i];
        // The nullable flag goes into the low bit, the legacy convention that ErpQuery tests with
        // `sqltype & 1`.
        var.sqltype = short(columns->getType(st, n) | (columns->isNullable(st, n) ? 1 : 0));
        var.sqlscale = short(columns->getScale(st, n));
        var.sqlsubtype = short(columns->getSubType(st, n));
        var.sqllen = short(columns->getLength(st, n));
        var.sqldata = reinterpret_cast<char*>(outBuffer_.data() + columns->getOffset(st, n));
        var.sqlind = reinterpret_cast<short*>(outBuffer_.data() + columns->getNullOffset(st, n));
        const char* alias = columns->getAlias(st, n);
        client_.check(status.errors());
        // Aliases longer than the legacy field are cut to leave room for a terminating byte.
        const std::size_t length = std::min(std::strlen(alias), sizeof var.aliasname - 1);
        std::memcpy(var.aliasname, alias, length);
        var.aliasname_length = short(length);
    }
}

// Each text parameter gets SQL_TEXT of exactly its own length, so every combination of lengths
// needs its own metadata. Binding "A12" and "7" caches the lengths {3,1}; {3,1} later reuses that
// entry, while {4,1} builds another.
Firebird::IMessageMetadata* FirebirdStatement::paramsMetadata(const QList<QByteArray>& params) {
    ObjectStatus& status = *status_;
    const auto sameLengths = [&](const ParamsMetadata& known) {
        for (int i = 0; i < paramCount_; ++i) {
            // execute() has already checked that params holds at least paramCount_ values.
            if (known.lengths[std::size_t(i)] != params[i].size()) return false;
        }
        return true;
    };
    for (const ParamsMetadata& known : paramsMetadata_) {
        if (sameLengths(known)) return fillParams(known, params);
    }
    std::vector<qsizetype> lengths;
    for (int i = 0; i < paramCount_; ++i) lengths.push_back(params[i].size());
    // A lookup meets few lengths; any other run keeps the last few.
    constexpr std::size_t kKept = 16;
    // Entries are appended at the back, so the front one is the oldest and goes first.
    if (paramsMetadata_.size() == kKept) {
        paramsMetadata_.front().metadata->release();
        paramsMetadata_.erase(paramsMetadata_.begin());
    }
    Firebird::IMetadataBuilder* builder =
        client_.api().master->getMetadataBuilder(status.fresh(), unsigned(paramCount_));
    client_.check(status.errors());
    for (int i = 0; i < paramCount_; ++i) {
        // Text of character set NONE: the server converts it to the type it compares with.
        builder->setType(status.fresh(), unsigned(i), SQL_TEXT);
        builder->setLength(status.fresh(), unsigned(i), unsigned(lengths[std::size_t(i)]));
        builder->setCharSet(status.fresh(), unsigned(i), 0);  // NONE
    }
    Firebird::IMessageMetadata* metadata = builder->getMetadata(status.fresh());
    builder->release();
    client_.check(status.errors());
    ParamsMetadata known{std::move(lengths), metadata, 0, {}, {}};
    known.messageLength = metadata->getMessageLength(status.fresh());
    for (int i = 0; i < paramCount_; ++i) {
        known.offsets.push_back(metadata->getOffset(status.fresh(), unsigned(i)));
        known.nullOffsets.push_back(metadata->getNullOffset(status.fresh(), unsigned(i)));
    }
    paramsMetadata_.push_back(std::move(known));
    client_.check(status.errors());
    return fillParams(paramsMetadata_.back(), params);
}

Firebird::IMessageMetadata* FirebirdStatement::fillParams(const ParamsMetadata& known,
                                                          const QList<QByteArray>& params) {
    // The buffer is zeroed, so every null indicator is 0: each parameter is bound as not null, and
    // empty text is a zero-length value rather than null.
    inBuffer_.assign(known.messageLength, 0);
    for (int i = 0; i < paramCount_; ++i) {
        const QByteArray& text = params[i];
        if (!text.isEmpty()) {
            std::memcpy(inBuffer_.data() + known.offsets[std::size_t(i)], text.constData(),
                        std::size_t(text.size()));
        }
    }
    return known.metadata;
}

void FirebirdStatement::execute(const QList<QByteArray>& params) {
    // Values beyond paramCount_ are ignored.
    if (paramCount_ > params.size()) {
        throw Error(QStringLiteral("No value for parameter %1").arg(params.size() + 1));
    }
    for (int i = 0; i < paramCount_; ++i) {
        if (params[i].size() > 32767) {
            throw Error(QStringLiteral("Parameter %1 is too long").arg(i + 1));
        }
    }
    // A run that ended in an error leaves its cursor open.
    if (cursor_) closeCursor();
    Firebird::IMessageMetadata* in = paramCount_ > 0 ? paramsMetadata(params) : nullptr;
    unsigned char* inData = in ? inBuffer_.data() : nullptr;
    ObjectStatus& status = *status_;
    Firebird::ITransaction* transaction = transaction_.transaction();
    {
        const FirebirdClient::Waiting waiting(client_);
        // Selects open a cursor. Other statements run directly, and any single row they return
        // (such as from EXECUTE PROCEDURE) lands in outBuffer_.
        if (type_ == isc_info_sql_stmt_select || type_ == isc_info_sql_stmt_select_for_upd) {
            cursor_ = statement_->openCursor(status.fresh(), transaction, in, inData,
                                             columnsMetadata_, 0);
        } else {
            const bool returns = columns().sqld > 0;
            statement_->execute(status.fresh(), transaction, in, inData,
                                returns ? columnsMetadata_ : nullptr,
                                returns ? outBuffer_.data() : nullptr);
        }
    }
    client_.check(status.errors());
}

bool FirebirdStatement::fetch() {
    // After the end of the result the cursor is closed, so later calls return false at once.
    if (!cursor_) return false;
    ObjectStatus& status = *status_;
    int result;
    {
        const FirebirdClient::Waiting waiting(client_);
        result = cursor_->fetchNext(status.fresh(), outBuffer_.data());
    }
    if (result == Firebird::IStatus::RESULT_NO_DATA) {
        closeCursor();
        return false;
    }
    client_.check(status.errors());
    return true;
}

void FirebirdStatement::closeCursor() {
    ObjectStatus& status = *status_;
    // cursor_ is cleared before the call, so releaseAll() and execute() never meet a cursor that
    // failed to close.
    Firebird::IResultSet* cursor = std::exchange(cursor_, nullptr);
    {
        const FirebirdClient::Waiting waiting(client_);
        cursor->close(status.fresh());
    }
    if (status.failed()) cursor->release();
    client_.check(status.errors());
}

// Uses the legacy blob API with the database and transaction handles and reads the blob in
// segments of up to 32767 bytes. isc_segment means the segment was only partly read and more
// follows; any other nonzero result ends the loop, which is normal only when the status holds
// isc_segstr_eof.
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
        // The blob is closed with a separate status, so that the read error is the one reported.
        api.closeBlob(closing, &blob);
        client_.fail(status);
    }
    api.closeBlob(status, &blob);
    client_.check(status);
    return bytes;
}

}  // namespace kelvara
