#pragma once

#include <ibase.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <vector>

namespace Firebird {
class IAttachment;
class ITransaction;
}  // namespace Firebird

namespace kelvara {

struct FirebirdWatchdog;

// A Firebird client library loaded at run time (dlopen), with at most one attachment. Statements
// go through the library's object interface, which costs the server less per call than the
// classic one; blobs and the watchdog's cancel use the classic handles of the same objects. Every
// failure throws kelvara::Error with the server's own lines. Text goes both ways as the bytes given
// and received, never transliterated here.
//
// A library is loaded once and never unloaded: its own threads may still run in it. It is kept
// from shutting itself down on SIGINT or SIGTERM (see StopSignals). A watchdog ends a call on
// the attachment, from any thread, when the server has sent nothing for the answer timeout
// ("ERP server did not answer within N seconds") or when a stop signal ends the work
// (Interrupted); the attachment is lost then (broken()).
class FirebirdClient {
public:
    // Throws when the library cannot be loaded.
    explicit FirebirdClient(const QString& library, int answerTimeoutSeconds = 300);
    ~FirebirdClient();
    FirebirdClient(const FirebirdClient&) = delete;
    FirebirdClient& operator=(const FirebirdClient&) = delete;

    struct Login {
        QByteArray user;
        QByteArray password;
        QByteArray charSet;  // lc_ctype; empty sends none
        unsigned short dialect = 3;
    };
    void attach(const QByteArray& database, const Login& login);
    // A new database of character set NONE, attached; the caller checks the file is new.
    void create(const QByteArray& database, const QByteArray& user);
    void detach();
    bool attached() const { return db_ != 0; }
    bool broken() const;  // the watchdog ended the attachment
    unsigned short dialect() const { return dialect_; }

    struct Api;
    const Api& api() const { return *api_; }
    isc_db_handle* db() { return &db_; }
    Firebird::IAttachment* attachment() { return attachment_; }
    [[noreturn]] void fail(const ISC_STATUS* status) const;
    void check(const ISC_STATUS* status) const {
        if (status[0] == 1 && status[1] != 0) fail(status);
    }

    // Marks a call that waits for the server, for the watchdog; calls may overlap on threads.
    class Waiting {
    public:
        explicit Waiting(const FirebirdClient& client);
        ~Waiting();
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;

    private:
        FirebirdWatchdog& watchdog_;
    };

private:
    void takeAttachment(Firebird::IAttachment* attachment);

    const Api* api_;
    std::unique_ptr<FirebirdWatchdog> watchdog_;
    Firebird::IAttachment* attachment_ = nullptr;
    isc_db_handle db_ = 0;  // the classic handle of attachment_
    unsigned short dialect_ = 3;
};

// Returns status, or ends the process with it at once when an attach that was given up on still
// runs in a client library: the library's exit handlers would wait for it as long as the server
// stays silent. What the program stores is closed before; only the library's clean-up is skipped.
int leaveProcess(int status);

// A transaction, rolled back unless committed.
class FirebirdTransaction {
public:
    enum class Kind { ReadOnlyReadCommitted, ReadWrite };
    FirebirdTransaction(FirebirdClient& client, Kind kind);
    ~FirebirdTransaction();
    FirebirdTransaction(const FirebirdTransaction&) = delete;
    FirebirdTransaction& operator=(const FirebirdTransaction&) = delete;

    void commit();
    isc_tr_handle* handle() { return &tr_; }
    Firebird::ITransaction* transaction() { return transaction_; }

private:
    void rollback();

    FirebirdClient& client_;
    Firebird::ITransaction* transaction_ = nullptr;
    isc_tr_handle tr_ = 0;  // the classic handle of transaction_
};

}  // namespace kelvara
