#include "db/erp/FirebirdStatement.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "db/erp/FirebirdApi.h"
#include "util/Error.h"

namespace kelvara {

struct FirebirdStatement::ParamsMetadata {
    std::vector<qsizetype> lengths;
    Firebird::IMessageMetadata* metadata;
    unsigned messageLength;
    std::vector<unsigned> offsets;  // null flags stay 0: parameters are never null
};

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
        try {
            paramTypes_ = describeTypes(params);
        } catch (...) {
            params->release();
            throw;
        }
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

// Throws what the last call of the object interface, made with status_->fresh(), reported.
void FirebirdStatement::checkStatus() const { client_.check(status_->errors()); }

// The value of such a call, once its status is checked.
template <typename T>
T FirebirdStatement::checked(T value) const {
    checkStatus();
    return value;
}

std::vector<FirebirdStatement::ValueType> FirebirdStatement::describeTypes(
    Firebird::IMessageMetadata* metadata) const {
    ObjectStatus& status = *status_;
    const unsigned count = checked(metadata->getCount(status.fresh()));
    std::vector<ValueType> types(count);
    for (unsigned n = 0; n < count; ++n) {
        ValueType& type = types[n];
        type.type = checked(metadata->getType(status.fresh(), n));
        type.length = checked(metadata->getLength(status.fresh(), n));
        type.scale = checked(metadata->getScale(status.fresh(), n));
        type.subType = checked(metadata->getSubType(status.fresh(), n));
        type.charSet = checked(metadata->getCharSet(status.fresh(), n));
    }
    return types;
}

void FirebirdStatement::describeColumns() {
    ObjectStatus& status = *status_;
    Firebird::IMessageMetadata* columns = columnsMetadata_;
    columnTypes_ = describeTypes(columns);
    const int count = int(columnTypes_.size());
    outBuffer_.assign(checked(columns->getMessageLength(status.fresh())), 0);
    out_.assign(XSQLDA_LENGTH(std::max(count, 1)), 0);
    auto* da = reinterpret_cast<XSQLDA*>(out_.data());
    da->version = SQLDA_VERSION1;
    da->sqln = short(std::max(count, 1));
    da->sqld = short(count);
    for (int i = 0; i < count; ++i) {
        const unsigned n = unsigned(i);
        const ValueType& type = columnTypes_[n];
        XSQLVAR& var = da->sqlvar[i];
        const bool nullable = checked(columns->isNullable(status.fresh(), n));
        var.sqltype = short(type.type | (nullable ? 1 : 0));
        var.sqlscale = short(type.scale);
        var.sqlsubtype = short(type.subType);
        var.sqllen = short(type.length);
        var.sqldata = reinterpret_cast<char*>(outBuffer_.data() +
                                              checked(columns->getOffset(status.fresh(), n)));
        var.sqlind = reinterpret_cast<short*>(outBuffer_.data() +
                                              checked(columns->getNullOffset(status.fresh(), n)));
        const char* alias = checked(columns->getAlias(status.fresh(), n));
        const std::size_t length = std::min(std::strlen(alias), sizeof var.aliasname - 1);
        std::memcpy(var.aliasname, alias, length);
        var.aliasname_length = short(length);
    }
}

Firebird::IMessageMetadata* FirebirdStatement::paramsMetadata(const QList<QByteArray>& params) {
    const auto sameLengths = [&](const ParamsMetadata& known) {
        for (int i = 0; i < paramCount(); ++i) {
            if (known.lengths[std::size_t(i)] != params[i].size()) return false;
        }
        return true;
    };
    for (const ParamsMetadata& known : paramsMetadata_) {
        if (sameLengths(known)) return fillParams(known, params);
    }
    std::vector<qsizetype> lengths;
    for (int i = 0; i < paramCount(); ++i) lengths.push_back(params[i].size());
    // A lookup meets few lengths; any other run keeps the last few.
    constexpr std::size_t kKept = 16;
    if (paramsMetadata_.size() == kKept) {
        paramsMetadata_.front().metadata->release();
        paramsMetadata_.erase(paramsMetadata_.begin());
    }
    paramsMetadata_.push_back(describeParams(std::move(lengths)));
    return fillParams(paramsMetadata_.back(), params);
}

// Parameters of these lengths, each as text of character set NONE: the server converts them to
// the types they are compared with.
FirebirdStatement::ParamsMetadata FirebirdStatement::describeParams(
    std::vector<qsizetype> lengths) {
    ObjectStatus& status = *status_;
    Firebird::IMetadataBuilder* builder =
        checked(client_.api().master->getMetadataBuilder(status.fresh(), unsigned(paramCount())));
    Firebird::IMessageMetadata* metadata = nullptr;
    try {
        for (int i = 0; i < paramCount(); ++i) {
            const unsigned n = unsigned(i);
            builder->setType(status.fresh(), n, SQL_TEXT);
            checkStatus();
            builder->setLength(status.fresh(), n, unsigned(lengths[std::size_t(i)]));
            checkStatus();
            builder->setCharSet(status.fresh(), n, 0);  // NONE
            checkStatus();
        }
        metadata = checked(builder->getMetadata(status.fresh()));
    } catch (...) {
        builder->release();
        throw;
    }
    builder->release();
    ParamsMetadata known{std::move(lengths), metadata, 0, {}};
    try {
        known.messageLength = checked(metadata->getMessageLength(status.fresh()));
        for (int i = 0; i < paramCount(); ++i) {
            known.offsets.push_back(checked(metadata->getOffset(status.fresh(), unsigned(i))));
        }
    } catch (...) {
        metadata->release();
        throw;
    }
    return known;
}

Firebird::IMessageMetadata* FirebirdStatement::fillParams(const ParamsMetadata& known,
                                                          const QList<QByteArray>& params) {
    inBuffer_.assign(known.messageLength, 0);
    for (int i = 0; i < paramCount(); ++i) {
        const QByteArray& text = params[i];
        if (!text.isEmpty()) {
            std::memcpy(inBuffer_.data() + known.offsets[std::size_t(i)], text.constData(),
                        std::size_t(text.size()));
        }
    }
    return known.metadata;
}

void FirebirdStatement::execute(const QList<QByteArray>& params) {
    run(params, type_ == isc_info_sql_stmt_select || type_ == isc_info_sql_stmt_select_for_upd);
}

void FirebirdStatement::executeForOneRow(const QList<QByteArray>& params) { run(params, false); }

void FirebirdStatement::run(const QList<QByteArray>& params, bool withCursor) {
    if (paramCount() > params.size()) {
        throw Error(QStringLiteral("No value for parameter %1").arg(params.size() + 1));
    }
    for (int i = 0; i < paramCount(); ++i) {
        if (params[i].size() > 32767) {
            throw Error(QStringLiteral("Parameter %1 is too long").arg(i + 1));
        }
    }
    // A run that ended in an error leaves its cursor open.
    if (cursor_) closeCursor();
    Firebird::IMessageMetadata* in = paramCount() > 0 ? paramsMetadata(params) : nullptr;
    unsigned char* inData = in ? inBuffer_.data() : nullptr;
    ObjectStatus& status = *status_;
    Firebird::ITransaction* transaction = transaction_.transaction();
    {
        const FirebirdClient::Waiting waiting(client_);
        if (withCursor) {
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
    Firebird::IResultSet* cursor = std::exchange(cursor_, nullptr);
    {
        const FirebirdClient::Waiting waiting(client_);
        cursor->close(status.fresh());
    }
    if (status.failed()) cursor->release();
    client_.check(status.errors());
}

QByteArray FirebirdStatement::readBlob(const ISC_QUAD& id) {
    const auto& api = client_.api();
    const FirebirdClient::Waiting waiting(client_);
    ISC_STATUS_ARRAY status;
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
        ISC_STATUS_ARRAY closing;
        api.closeBlob(closing, &blob);
        client_.fail(status);
    }
    api.closeBlob(status, &blob);
    client_.check(status);
    return bytes;
}

}  // namespace kelvara
