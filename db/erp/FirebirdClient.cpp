#include "db/erp/FirebirdClient.h"

#include <dlfcn.h>
#include <locale.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "db/erp/EngineRoot.h"
#include "db/erp/FirebirdApi.h"
#include "util/Clock.h"
#include "util/Error.h"
#include "util/StopSignals.h"
#include "util/TrustedPath.h"

namespace kelvara {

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

// The library parses its own configuration files (databases.conf, firebird.conf) with the calling
// thread's character-type locale, whose case rules under a Turkish or Azeri one misread them
// ("illegal line <security.db = ...>"). Its calls that may read them run in the "C" character
// type, on this thread alone; the rest of the program keeps the operator's locale.
class LibraryLocale {
public:
    LibraryLocale() : previous_(uselocale(libraryLocale())) {}
    ~LibraryLocale() { uselocale(previous_); }
    LibraryLocale(const LibraryLocale&) = delete;
    LibraryLocale& operator=(const LibraryLocale&) = delete;

private:
    // The operator's locale but for its character type; made once, kept for the process.
    static locale_t libraryLocale() {
        static const locale_t locale = [] {
            const locale_t made = newlocale(LC_CTYPE_MASK, "C", duplocale(LC_GLOBAL_LOCALE));
            return made ? made : LC_GLOBAL_LOCALE;
        }();
        return locale;
    }
    locale_t previous_;
};

// On SIGINT or SIGTERM the library would start shutting itself down on a thread of its own; the
// program decides what a stop signal ends, so those shutdowns are refused.
int refuseSignalShutdown(const int reason, const int, void*) {
    return reason == fb_shutrsn_signal ? 1 : 0;
}

// Before any call that reads the library's settings: asking for its install folder would fix its
// root, so that is found from the library's file.
void shareEngineFiles(Firebird::IMaster& master, void* entry) {
    Dl_info loaded{};
    if (dladdr(entry, &loaded) == 0 || !loaded.dli_fname) return;
    const unsigned version = master.getUtilInterface()->getClientVersion();
    // Firebird 4's library takes its root while it loads and then refuses plugins reached
    // through the links of another root: its engine keeps the installed settings.
    if ((version >> 8) != 3) return;
    const QString installed = installedEngineRoot(QFile::decodeName(loaded.dli_fname), version);
    if (!useSharedEngineRoot(installed)) return;
    const QString root = QFile::decodeName(master.getConfigManager()->getRootDirectory());
    if (QFileInfo(root).canonicalFilePath() !=
        QFileInfo(qEnvironmentVariable("FIREBIRD")).canonicalFilePath()) {
        forgetSharedEngineRoot();
    }
}

// A library that others could change would run their code as this user.
void requireTrustedLibrary(const QString& library) {
    if (!library.contains(u'/')) return;
    const QString problem = checkPathTrust(library).problem;
    if (!problem.isEmpty()) {
        throw Error(
            QStringLiteral("Not loading the client library \"%1\": %2").arg(library, problem));
    }
}

FirebirdClient::Api* loadApi(const QString& library) {
    requireTrustedLibrary(library);
    const LibraryLocale locale;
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
    shareEngineFiles(*api->master, reinterpret_cast<void*>(masterInterface));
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
    // Never destroyed, as the libraries are never unloaded: the entries stay valid to the end.
    static auto& loaded = *new QHash<QString, const FirebirdClient::Api*>;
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

bool holdsError(const ISC_STATUS* status, ISC_STATUS code) {
    for (const ISC_STATUS* item = status; *item != isc_arg_end;
         item += *item == isc_arg_cstring ? 3 : 2) {
        if (item[0] == isc_arg_gds && item[1] == code) return true;
    }
    return false;
}

// An engine opens only files of its own on-disk structure; the engine's line says which
// structures, not what the operator does about a file made by another Firebird version (such as
// a demo folder laid out under another Debian release).
QString attachFailureText(const FirebirdClient::Api& api, const ISC_STATUS* status) {
    QString text = statusText(api, status);
    if (holdsError(status, isc_wrong_ods)) {
        text += QStringLiteral(
            "\nThe ERP database file was made by another Firebird version than the one opening "
            "it. A demo folder: move its erp.fdb away and run kelvara-demo-data on the folder "
            "again. Another file: back it up with gbak of the Firebird version that made it and "
            "restore the backup with gbak of this one.");
    }
    return text;
}

// Detaches; a failed detach lets go of the attachment all the same.
void endAttachment(const FirebirdClient::Api& api, Firebird::IAttachment* attachment) {
    ObjectStatus status(api);
    attachment->detach(status.fresh());
    if (status.failed()) attachment->release();
}

// Attaches given up on that still run in a client library.
std::atomic<int> attachesLeftRunning{0};

// An attach on a thread of its own; when nobody waits for it any more, it detaches again.
struct PendingAttach {
    PendingAttach(const FirebirdClient::Api& clientApi, QByteArray databaseName,
                  QByteArray parameters)
        : api(clientApi), database(std::move(databaseName)), dpb(std::move(parameters)) {}

    void run() {
        const LibraryLocale locale;
        ObjectStatus status(api);
        Firebird::IProvider* provider = api.master->getDispatcher();
        Firebird::IAttachment* attached =
            provider->attachDatabase(status.fresh(), database.constData(), unsigned(dpb.size()),
                                     reinterpret_cast<const unsigned char*>(dpb.constData()));
        provider->release();
        // Read here: the status may point into this thread's own storage.
        const QString text = attached ? QString() : attachFailureText(api, status.errors());
        const std::lock_guard lock(mutex);
        if (abandoned) {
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

}  // namespace

// Watches the calls that wait for the server and ends them on the attachment when the server has
// been silent too long or a stop signal ends the work. A call that returns is the server's
// answer; overlapping calls are one wait.
struct FirebirdWatchdog {
    enum Reason { None, Timeout, Stopped };

    FirebirdWatchdog(const FirebirdClient::Api& clientApi, int timeoutSeconds)
        : api(clientApi), timeoutMs(qint64(timeoutSeconds) * 1000) {}
    ~FirebirdWatchdog() { stopWatching(); }

    void begin() {
        // Set before the count: the watchdog never sees a wait with an older answer's time. The
        // count's update publishes the time, which needs no fence of its own: these run around
        // every call of a fetch.
        if (waiting.load(std::memory_order_relaxed) == 0) {
            lastAnswer.store(coarseMonotonicMilliseconds(), std::memory_order_relaxed);
        }
        waiting.fetch_add(1, std::memory_order_release);
    }
    void end() {
        lastAnswer.store(coarseMonotonicMilliseconds(), std::memory_order_relaxed);
        waiting.fetch_sub(1, std::memory_order_release);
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
            if (waiting.load(std::memory_order_acquire) == 0) continue;
            if (stopSignal() != 0) {
                endAttachment(Stopped);
            } else if (coarseMonotonicMilliseconds() - lastAnswer.load(std::memory_order_relaxed) >
                       timeoutMs) {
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
    if (attachment_) {
        // Nobody is left to hear of a failed detach; the server drops the attachment anyway.
        const Waiting waiting(*this);
        endAttachment(*api_, attachment_);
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
    const qint64 started = coarseMonotonicMilliseconds();
    std::unique_lock lock(pending->mutex);
    while (!pending->changed.wait_for(lock, std::chrono::milliseconds(100),
                                      [&] { return pending->finished; })) {
        const int signal = stopSignal();
        if (signal == 0 && coarseMonotonicMilliseconds() - started <= watchdog_->timeoutMs)
            continue;
        pending->abandoned = true;
        ++attachesLeftRunning;
        if (signal != 0) throw Interrupted(signal);
        throw watchdog_->timeoutError();
    }
    if (!pending->attachment) {
        if (coarseMonotonicMilliseconds() - started >= watchdog_->timeoutMs) {
            throw watchdog_->timeoutError();
        }
        throw Error(pending->failure);
    }
    takeAttachment(pending->attachment);
    dialect_ = login.dialect;
}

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

void FirebirdClient::create(const QByteArray& database, const QByteArray& user) {
    ParameterBlock dpb;
    dpb.add(isc_dpb_user_name, user, "user name");
    dpb.add(isc_dpb_set_db_charset, QByteArrayLiteral("NONE"), "character set");
    dpb.addByte(isc_dpb_sql_dialect, 3);
    const LibraryLocale locale;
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
    client_.check(status.errors());
    transaction_ = nullptr;
    tr_ = 0;
}

}  // namespace kelvara
