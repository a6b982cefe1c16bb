/*
 * Prepares one statement through the object interface and describes its columns and parameter
 * count from the server's raw info answer, not from the library's own parsing. The columns get a
 * message laid out by the library, and a classic XSQLDA points into that message, so callers read
 * each value in place. Parameters go as NONE text fields exactly as long as each value, with one
 * layout cached per set of lengths and inBuffer_ refilled for each run. run either opens a cursor,
 * which fetch advances and closes at its end, or executes once into outBuffer_. Each object call
 * takes status_->fresh() and is checked afterwards; calls that wait for the server sit inside a
 * Waiting scope so the watchdog can end them.
 */
#include "db/erp/FirebirdStatement.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "db/erp/FirebirdApi.h"
#include "util/Error.h"

namespace kelvara {

// One cached parameter layout. The byte lengths it was built for are its lookup key. Its metadata
// is owned here and released by releaseAll or on eviction. messageLength sizes inBuffer_, and
// offsets place each value in it.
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
        // The statement type only: a Firebird 3 library fails on describing a column of a type
        // it does not know, so the columns are described from the server's own answer.
        const FirebirdClient::Waiting waiting(client_);
        statement_ = client_.attachment()->prepare(status.fresh(), transaction_.transaction(), 0,
                                                   sql.constData(), client_.dialect(),
                                                   Firebird::IStatement::PREPARE_PREFETCH_TYPE);
    }
    // Checked once the Waiting scope has ended; a failed prepare throws here, before the try, so
    // releaseAll is not reached for it.
    client_.check(status.errors());
    try {
        type_ = int(statement_->getType(status.fresh()));
        client_.check(status.errors());
        // Fills paramCount_, columnTypes_, columnsMetadata_ and the XSQLDA; whatever it took
        // before failing is released by the catch below.
        describe();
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
        // A successful close also releases the result set, so release is called only when the
        // close failed; the same holds for free and the statement below.
        if (status.failed()) cursor_->release();
        cursor_ = nullptr;
    }
    // Each cached parameter layout owns its metadata; the cache is cleared so nothing is released
    // twice.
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
    // Value-returning calls are wrapped so the status of the call that produced the value is
    // checked before the value is used.
    checkStatus();
    return value;
}

namespace {

// The server's description of the columns and the parameters. Without isc_info_sql_sqlda_seq
// the items reach the caller as the server sent them: a Firebird 3 library only parses the
// variables it is given sequence numbers of.
constexpr unsigned char kDescribeItems[] = {
    isc_info_sql_select,        isc_info_sql_describe_vars, isc_info_sql_type,
    isc_info_sql_sub_type,      isc_info_sql_scale,         isc_info_sql_length,
    isc_info_sql_alias,         isc_info_sql_describe_end,  isc_info_sql_bind,
    isc_info_sql_describe_vars, isc_info_sql_describe_end,
};

// An answer to kDescribeItems: for the columns and for the parameters, the count, then each
// variable's items up to its isc_info_sql_describe_end.
class DescribeReader {
public:
    // Reads from the start of the answer buffer; a read past its end fails as malformed instead of
    // overrunning.
    explicit DescribeReader(const std::vector<unsigned char>& answer)
        : at_(answer.data()), end_(answer.data() + answer.size()) {}

    struct Variable {
        FirebirdStatement::ValueType type;
        QByteArray alias;
    };
    struct Described {
        std::vector<Variable> columns;
        int paramCount = 0;
    };

    // Each block is an item (select or bind), describe_vars, a count, then that many variables.
    // Only the column variables are kept; for the parameters only their count is. The answer ends
    // at isc_info_end.
    Described read() {
        Described described;
        for (;;) {
            const unsigned char item = byte();
            if (item == isc_info_end) return described;
            if (item == isc_info_truncated) fail("is too long");
            if (item != isc_info_sql_select && item != isc_info_sql_bind) fail("is malformed");
            if (byte() != isc_info_sql_describe_vars) fail("is malformed");
            const int count = number();
            std::vector<Variable> variables;
            for (int i = 0; i < count; ++i) variables.push_back(variable());
            if (item == isc_info_sql_select) {
                described.columns = std::move(variables);
            } else {
                described.paramCount = count;
            }
        }
    }

private:
    [[noreturn]] static void fail(const char* what) {
        throw Error(QStringLiteral("The server's description of the statement %1")
                        .arg(QLatin1String(what)));
    }
    unsigned char byte() {
        if (at_ == end_) fail("is malformed");
        return *at_++;
    }
    // A value is a two-byte little-endian length, then that many bytes; for example 02 00 FE FF is
    // the two bytes FE FF.
    QByteArrayView bytes() {
        const int low = byte();
        const int high = byte();
        const int length = low | (high << 8);
        if (end_ - at_ < length) fail("is malformed");
        const QByteArrayView value(at_, length);
        at_ += length;
        return value;
    }
    // Values wider than four bytes are rejected. Example: the one byte FE gives number 0xFE and
    // width 8; bit 7 is set, so the higher bits are filled, giving 0xFFFFFFFE, which is -2, a
    // scale of two decimals.
    int number() {
        const QByteArrayView value = bytes();
        if (value.size() > 4) fail("is malformed");
        quint32 number = 0;  // little-endian, as isc_vax_integer reads it
        for (qsizetype i = 0; i < value.size(); ++i) {
            number |= quint32(quint8(value[i])) << (8 * i);
        }
        // Sign-extended from its own width, as scales are negative.
        const int width = int(value.size()) * 8;
        if (width > 0 && width < 32 && (number >> (width - 1)) & 1) number |= ~0u << width;
        return int(number);
    }
    Variable variable() {
        Variable variable;
        FirebirdStatement::ValueType& type = variable.type;
        for (;;) {
            switch (byte()) {
                case isc_info_sql_describe_end:
                    // Text keeps its character set in the subtype, a blob in the scale.
                    if (type.type == SQL_TEXT || type.type == SQL_VARYING) {
                        // Moved so that every ValueType carries its character set in charSet,
                        // whatever the column's type.
                        type.charSet = unsigned(type.subType);
                        type.subType = 0;
                    } else if (type.type == SQL_BLOB) {
                        type.charSet = unsigned(type.scale);
                        type.scale = 0;
                    }
                    return variable;
                case isc_info_sql_type: {
                    const unsigned sqlType = unsigned(number());
                    // The lowest bit of the sent type is the nullable flag: an odd type such as
                    // 449 gives type 448 and nullable true.
                    type.type = sqlType & ~1u;
                    type.nullable = (sqlType & 1) != 0;
                    break;
                }
                case isc_info_sql_sub_type:
                    type.subType = number();
                    break;
                case isc_info_sql_scale:
                    type.scale = number();
                    break;
                case isc_info_sql_length:
                    type.length = unsigned(number());
                    break;
                case isc_info_sql_alias:
                    variable.alias = bytes().toByteArray();
                    break;
                case isc_info_truncated:
                    // fail never returns, so no case falls through to the next.
                    fail("is too long");
                default:
                    fail("is malformed");
            }
        }
    }

    const unsigned char* at_;
    const unsigned char* end_;
};

// Long enough for any INT128 or DECFLOAT(34) in the server's text.
constexpr unsigned kNumberTextLength = 64;

// The type a column is read in: what both client generations know, exactly.
FirebirdStatement::ValueType readType(const FirebirdStatement::ValueType& described) {
    // Types both client generations know pass unchanged. For example, an INT128 column becomes
    // VARYING of 64 bytes, scale, subtype and charset 0, keeping only its nullability. Field order
    // in the braces is type, length, scale, subType, charSet, nullable.
    FirebirdStatement::ValueType type = described;
    switch (described.type) {
        case kSqlInt128:
        case kSqlDecFloat16:
        case kSqlDecFloat34:
            type = {SQL_VARYING, kNumberTextLength, 0, 0, 0, described.nullable};  // NONE
            break;
        case kSqlTimeTz:
        case kSqlTimeTzEx:
            type = {SQL_TYPE_TIME, sizeof(ISC_TIME), 0, 0, 0, described.nullable};
            break;
        case kSqlTimestampTz:
        case kSqlTimestampTzEx:
            type = {SQL_TIMESTAMP, sizeof(ISC_TIMESTAMP), 0, 0, 0, described.nullable};
            break;
    }
    return type;
}

}  // namespace

void FirebirdStatement::describe() {
    ObjectStatus& status = *status_;
    // The largest answer getInfo is given room for; an answer that does not fit comes back marked
    // truncated, which read reports as too long.
    std::vector<unsigned char> answer(65535, 0);
    {
        const FirebirdClient::Waiting waiting(client_);
        statement_->getInfo(status.fresh(), sizeof kDescribeItems, kDescribeItems,
                            unsigned(answer.size()), answer.data());
    }
    checkStatus();
    // The answer is parsed only after its status is checked, so a failed getInfo never reaches the
    // reader.
    DescribeReader::Described described = DescribeReader(answer).read();
    paramCount_ = described.paramCount;
    QList<QByteArray> aliases;
    for (DescribeReader::Variable& column : described.columns) {
        columnTypes_.push_back(column.type);
        // Aliases are kept apart from the types, because columnTypes_ holds the described types
        // and describeColumns needs the names only for the XSQLDA.
        aliases.append(std::move(column.alias));
    }
    describeColumns(aliases);
}

// A message of these fields, laid out by the library.
Firebird::IMessageMetadata* FirebirdStatement::buildMetadata(const std::vector<ValueType>& fields) {
    ObjectStatus& status = *status_;
    // The builder is released on both the normal and the failing path below; the metadata it
    // produces is the caller's to release.
    Firebird::IMetadataBuilder* builder =
        checked(client_.api().master->getMetadataBuilder(status.fresh(), unsigned(fields.size())));
    Firebird::IMessageMetadata* metadata = nullptr;
    try {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const unsigned n = unsigned(i);
            const ValueType& field = fields[i];
            // Each setter is checked at once, so an error names the field it came from rather than
            // surfacing only at getMetadata.
            builder->setType(status.fresh(), n, field.type);
            checkStatus();
            builder->setSubType(status.fresh(), n, field.subType);
            checkStatus();
            builder->setLength(status.fresh(), n, field.length);
            checkStatus();
            builder->setScale(status.fresh(), n, field.scale);
            checkStatus();
            builder->setCharSet(status.fresh(), n, field.charSet);
            checkStatus();
        }
        metadata = checked(builder->getMetadata(status.fresh()));
    } catch (...) {
        builder->release();
        throw;
    }
    builder->release();
    return metadata;
}

// The columns in the types they are read in, laid out by the library over outBuffer_.
void FirebirdStatement::describeColumns(const QList<QByteArray>& aliases) {
    ObjectStatus& status = *status_;
    const int count = int(columnTypes_.size());
    std::vector<ValueType> readTypes;
    for (const ValueType& described : columnTypes_) readTypes.push_back(readType(described));
    // With no columns no metadata is built: columnsMetadata_ stays null and outBuffer_ is empty.
    if (count > 0) columnsMetadata_ = buildMetadata(readTypes);
    Firebird::IMessageMetadata* columns = columnsMetadata_;
    outBuffer_.assign(count > 0 ? checked(columns->getMessageLength(status.fresh())) : 0, 0);
    // At least one XSQLVAR is allocated so the struct is well formed even with no columns; sqld
    // still holds the true count, 0 in that case.
    out_.assign(XSQLDA_LENGTH(std::max(count, 1)), 0);
    auto* da = reinterpret_cast<XSQLDA*>(out_.data());
    da->version = SQLDA_VERSION1;
    da->sqln = short(std::max(count, 1));
    da->sqld = short(count);
    for (int i = 0; i < count; ++i) {
        const unsigned n = unsigned(i);
        const ValueType& type = readTypes[n];
        XSQLVAR& var = da->sqlvar[i];
        // The classic sqltype carries nullability in its lowest bit again, the reverse of the
        // split made on reading.
        var.sqltype = short(type.type | (type.nullable ? 1 : 0));
        var.sqlscale = short(type.scale);
        var.sqlsubtype = short(type.subType);
        var.sqllen = short(type.length);
        // These pointers go into outBuffer_ at the library's own offsets; outBuffer_ is sized only
        // above, so they stay valid for the statement's life.
        var.sqldata = reinterpret_cast<char*>(outBuffer_.data() +
                                              checked(columns->getOffset(status.fresh(), n)));
        var.sqlind = reinterpret_cast<short*>(outBuffer_.data() +
                                              checked(columns->getNullOffset(status.fresh(), n)));
        const QByteArray& alias = aliases[i];
        // Cut to one byte short of the field; out_ was zero-filled, so the name stays terminated.
        const std::size_t length = std::min(std::size_t(alias.size()), sizeof var.aliasname - 1);
        std::memcpy(var.aliasname, alias.constData(), length);
        var.aliasname_length = short(length);
    }
}

Firebird::IMessageMetadata* FirebirdStatement::paramsMetadata(const QList<QByteArray>& params) {
    // Compares only the first paramCount() values; a list may be longer, and the extra values are
    // ignored. For example, cached lengths {3, 10} match {3, 10} but not {3, 11}.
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
    // When 16 layouts are held, the oldest is released and dropped before the new one is added.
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
    std::vector<ValueType> fields;
    for (const qsizetype length : lengths) {
        fields.push_back(ValueType{.type = SQL_TEXT, .length = unsigned(length)});  // NONE
    }
    Firebird::IMessageMetadata* metadata = buildMetadata(fields);
    // Moved into the result only after the offsets are read; on failure the metadata is released
    // here, because no cache entry owns it yet.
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
    // Re-zeroing also clears every null flag, so every parameter goes as not null.
    inBuffer_.assign(known.messageLength, 0);
    for (int i = 0; i < paramCount(); ++i) {
        const QByteArray& text = params[i];
        // Each field is exactly as long as its value, so the copy fills it; an empty value copies
        // nothing.
        if (!text.isEmpty()) {
            std::memcpy(inBuffer_.data() + known.offsets[std::size_t(i)], text.constData(),
                        std::size_t(text.size()));
        }
    }
    return known.metadata;
}

void FirebirdStatement::execute(const QList<QByteArray>& params) {
    // Only select statements get a cursor; any other statement is executed once, filling
    // outBuffer_ if it describes columns.
    run(params, type_ == isc_info_sql_stmt_select || type_ == isc_info_sql_stmt_select_for_upd);
}

void FirebirdStatement::executeForOneRow(const QList<QByteArray>& params) { run(params, false); }

void FirebirdStatement::run(const QList<QByteArray>& params, bool withCursor) {
    // For example, with paramCount 3 and two values given, the error names parameter 3. Both
    // checks throw before any server call.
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
    // A statement with no parameters passes null metadata and data to the server.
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
            // A statement without columns gets no output message, since columnsMetadata_ is null
            // for it.
            const bool returns = columns().sqld > 0;
            statement_->execute(status.fresh(), transaction, in, inData,
                                returns ? columnsMetadata_ : nullptr,
                                returns ? outBuffer_.data() : nullptr);
        }
    }
    client_.check(status.errors());
}

bool FirebirdStatement::fetch() {
    // With no open cursor, either after the last row or after a run without one, there is nothing
    // to fetch.
    if (!cursor_) return false;
    ObjectStatus& status = *status_;
    int result;
    {
        const FirebirdClient::Waiting waiting(client_);
        result = cursor_->fetchNext(status.fresh(), outBuffer_.data());
    }
    // The end of rows is not an error: the cursor is closed and the status is not checked as a
    // failure.
    if (result == Firebird::IStatus::RESULT_NO_DATA) {
        closeCursor();
        return false;
    }
    client_.check(status.errors());
    return true;
}

void FirebirdStatement::closeCursor() {
    ObjectStatus& status = *status_;
    // cursor_ is cleared before closing, so that after a failed close neither a later run nor
    // releaseAll touches the released object.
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
    // The watchdog covers the whole read, from opening to closing.
    const FirebirdClient::Waiting waiting(client_);
    ISC_STATUS_ARRAY status;
    isc_blob_handle blob = 0;
    ISC_QUAD blobId = id;
    api.openBlob(status, client_.db(), transaction_.handle(), &blob, &blobId, 0, nullptr);
    client_.check(status);
    QByteArray bytes;
    // Reading asks for one byte less than the buffer, so each segment length fits the unsigned
    // short.
    char segment[32768];
    for (;;) {
        unsigned short length = 0;
        const ISC_STATUS result =
            api.getSegment(status, &blob, &length, sizeof segment - 1, segment);
        // isc_segment marks a partial segment and is still appended; any other nonzero result ends
        // the loop with its status kept.
        if (result != 0 && result != isc_segment) break;
        bytes.append(segment, length);
    }
    // Only isc_segstr_eof is a normal end. Otherwise the blob is closed with its own status array,
    // so the error reported is the read's, not the close's.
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
