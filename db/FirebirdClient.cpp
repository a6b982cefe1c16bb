#include "db/FirebirdClient.h"

#include <dlfcn.h>

#include <QFile>
#include <QStringList>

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
    short size() const { return short(bytes_.size()); }
    const char* data() const { return bytes_.constData(); }

private:
    QByteArray bytes_;
};

}  // namespace

FirebirdClient::FirebirdClient(const QString& library) : api_(std::make_unique<Api>()) {
    library_ = dlopen(QFile::encodeName(library).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) {
        throw Error(QStringLiteral("Unable to load client library '%1': %2")
                        .arg(library, QString::fromLocal8Bit(dlerror())));
    }
    try {
        resolve(library_, library, "isc_attach_database", api_->attachDatabase);
        resolve(library_, library, "isc_create_database", api_->createDatabase);
        resolve(library_, library, "isc_detach_database", api_->detachDatabase);
        resolve(library_, library, "isc_start_transaction", api_->startTransaction);
        resolve(library_, library, "isc_commit_transaction", api_->commitTransaction);
        resolve(library_, library, "isc_rollback_transaction", api_->rollbackTransaction);
        resolve(library_, library, "isc_dsql_allocate_statement", api_->allocateStatement);
        resolve(library_, library, "isc_dsql_prepare", api_->prepare);
        resolve(library_, library, "isc_dsql_describe", api_->describe);
        resolve(library_, library, "isc_dsql_describe_bind", api_->describeBind);
        resolve(library_, library, "isc_dsql_sql_info", api_->sqlInfo);
        resolve(library_, library, "isc_dsql_execute", api_->execute);
        resolve(library_, library, "isc_dsql_fetch", api_->fetch);
        resolve(library_, library, "isc_dsql_free_statement", api_->freeStatement);
        resolve(library_, library, "isc_open_blob2", api_->openBlob);
        resolve(library_, library, "isc_get_segment", api_->getSegment);
        resolve(library_, library, "isc_close_blob", api_->closeBlob);
        resolve(library_, library, "fb_interpret", api_->interpret);
    } catch (...) {
        dlclose(library_);
        throw;
    }
}

FirebirdClient::~FirebirdClient() {
    if (db_) {
        // Nobody is left to hear of a failed detach; the server drops the attachment anyway.
        Status status;
        api_->detachDatabase(status, &db_);
    }
    dlclose(library_);
}

void FirebirdClient::attach(const QByteArray& database, const Login& login) {
    ParameterBlock dpb;
    if (!login.user.isEmpty()) dpb.add(isc_dpb_user_name, login.user, "User_Name");
    if (!login.password.isEmpty()) dpb.add(isc_dpb_password, login.password, "Password");
    if (!login.charSet.isEmpty()) dpb.add(isc_dpb_lc_ctype, login.charSet, "ServerCharSet");
    dpb.addByte(isc_dpb_sql_dialect, char(login.dialect));
    Status status;
    api_->attachDatabase(status, 0, database.constData(), &db_, dpb.size(), dpb.data());
    check(status);
    dialect_ = login.dialect;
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
}

void FirebirdClient::detach() {
    if (!db_) return;
    Status status;
    api_->detachDatabase(status, &db_);
    db_ = 0;
    check(status);
}

void FirebirdClient::fail(const ISC_STATUS* status) const {
    QStringList lines;
    const ISC_STATUS* vector = status;
    char line[1024];
    while (api_->interpret(line, sizeof line, &vector) > 0) {
        lines.append(QString::fromLocal8Bit(line));
    }
    throw Error(lines.join(u'\n'));
}

FirebirdTransaction::FirebirdTransaction(FirebirdClient& client, Kind kind) : client_(client) {
    static const char readOnly[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed,
                                    isc_tpb_rec_version, isc_tpb_wait};
    static const char readWrite[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency,
                                     isc_tpb_wait};
    const bool ro = kind == Kind::ReadOnlyReadCommitted;
    Status status;
    client_.api().startTransaction(status, &tr_, 1, client_.db(),
                                   ro ? sizeof readOnly : sizeof readWrite,
                                   ro ? readOnly : readWrite);
    client_.check(status);
}

FirebirdTransaction::~FirebirdTransaction() {
    if (tr_) {
        // Only reached while an error is on its way out; that error is the one to report.
        Status status;
        client_.api().rollbackTransaction(status, &tr_);
    }
}

void FirebirdTransaction::commit() {
    Status status;
    client_.api().commitTransaction(status, &tr_);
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
    client_.api().execute(status, transaction_.handle(), &stmt_, 1, in->sqld ? in : nullptr);
    client_.check(status);
    cursorOpen_ = type_ == isc_info_sql_stmt_select || type_ == isc_info_sql_stmt_select_for_upd;
}

bool FirebirdStatement::fetch() {
    Status status;
    const ISC_STATUS result = client_.api().fetch(status, &stmt_, 1, writable(out_));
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
    client_.api().freeStatement(status, &stmt_, DSQL_close);
    client_.check(status);
}

QByteArray FirebirdStatement::readBlob(const ISC_QUAD& id) {
    const auto& api = client_.api();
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
