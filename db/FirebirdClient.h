#pragma once

#include <ibase.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <vector>

namespace kelvara {

struct FirebirdWatchdog;

// The classic client API of a Firebird client library loaded at run time (dlopen), with at most
// one attachment. Every failure throws kelvara::Error with the server's own lines. Text goes both
// ways as the bytes given and received, never transliterated here.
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
    const Api* api_;
    std::unique_ptr<FirebirdWatchdog> watchdog_;
    isc_db_handle db_ = 0;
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

private:
    FirebirdClient& client_;
    isc_tr_handle tr_ = 0;
};

// A prepared statement whose input parameters are all bound as text. It runs in the transaction it
// was prepared in, as often as wanted: each execute reruns it from the start.
class FirebirdStatement {
public:
    FirebirdStatement(FirebirdClient& client, FirebirdTransaction& transaction,
                      const QByteArray& sql);
    ~FirebirdStatement();
    FirebirdStatement(const FirebirdStatement&) = delete;
    FirebirdStatement& operator=(const FirebirdStatement&) = delete;

    int type() const { return type_; }  // isc_info_sql_stmt_*
    int paramCount() const { return sqlda(in_).sqld; }
    void execute(const QList<QByteArray>& params);
    bool fetch();  // false after the last row, which closes the cursor

    const XSQLDA& columns() const { return sqlda(out_); }
    QByteArray readBlob(const ISC_QUAD& id);

private:
    static const XSQLDA& sqlda(const std::vector<char>& storage) {
        return *reinterpret_cast<const XSQLDA*>(storage.data());
    }
    void describeColumns();
    void closeCursor();

    FirebirdClient& client_;
    FirebirdTransaction& transaction_;
    isc_stmt_handle stmt_ = 0;
    int type_ = 0;
    bool cursorOpen_ = false;
    std::vector<char> in_;   // XSQLDA of the parameters
    std::vector<char> out_;  // XSQLDA of the columns
    std::vector<char> outBuffer_;
    std::vector<short> outNulls_;
};

}  // namespace kelvara
