#pragma once

#include <ibase.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <cstring>
#include <memory>
#include <vector>

#include "db/erp/FirebirdClient.h"

namespace Firebird {
class IMessageMetadata;
class IResultSet;
class IStatement;
}  // namespace Firebird

namespace kelvara {

class ObjectStatus;

// A parameter's text copied into its own storage: binding it anew costs no allocation.
inline void assignParam(QByteArray& param, QByteArrayView text) {
    param.resize(text.size());
    if (!text.isEmpty()) std::memcpy(param.data(), text.data(), std::size_t(text.size()));
}

// Column types of Firebird 4 servers, which a Firebird 3 client library neither names nor
// describes.
enum : unsigned {
    kSqlTimestampTzEx = 32748,
    kSqlTimeTzEx = 32750,
    kSqlInt128 = 32752,
    kSqlTimestampTz = 32754,
    kSqlTimeTz = 32756,
    kSqlDecFloat16 = 32760,
    kSqlDecFloat34 = 32762,
};

// A prepared statement whose input parameters are all bound as text. It runs in the transaction it
// was prepared in, as often as wanted: each execute reruns it from the start.
//
// Its columns are described from the server's own answer, which every client library passes on
// as it comes, and read in types both client generations know: INT128 and DECFLOAT columns as
// the server's exact decimal text, TIME and TIMESTAMP WITH TIME ZONE as TIME and TIMESTAMP in the
// attachment's time zone. A column keeps its described type in columnTypes().
class FirebirdStatement {
public:
    FirebirdStatement(FirebirdClient& client, FirebirdTransaction& transaction,
                      const QByteArray& sql);
    ~FirebirdStatement();
    FirebirdStatement(const FirebirdStatement&) = delete;
    FirebirdStatement& operator=(const FirebirdStatement&) = delete;

    // A column's type as the server describes it.
    struct ValueType {
        unsigned type = 0;    // SQL_TEXT, SQL_VARYING, SQL_LONG, ...
        unsigned length = 0;  // in bytes
        int scale = 0;
        int subType = 0;
        unsigned charSet = 0;
        bool nullable = false;
    };

    int type() const { return type_; }  // isc_info_sql_stmt_*
    int paramCount() const { return paramCount_; }
    const std::vector<ValueType>& columnTypes() const { return columnTypes_; }
    void execute(const QList<QByteArray>& params);
    // Runs a statement that gives at most one row and holds that row in columns(), in one call
    // and no cursor; a select of more rows fails.
    void executeForOneRow(const QList<QByteArray>& params);
    bool fetch();  // false after the last row, which closes the cursor

    // The columns of the current row, described as the classic API does, each value in place in
    // the type it is read in.
    const XSQLDA& columns() const { return *reinterpret_cast<const XSQLDA*>(out_.data()); }
    QByteArray readBlob(const ISC_QUAD& id);

private:
    struct ParamsMetadata;
    void checkStatus() const;
    template <typename T>
    T checked(T value) const;
    void describe();
    Firebird::IMessageMetadata* buildMetadata(const std::vector<ValueType>& fields);
    void describeColumns(const QList<QByteArray>& aliases);
    void releaseAll();
    void run(const QList<QByteArray>& params, bool withCursor);
    Firebird::IMessageMetadata* paramsMetadata(const QList<QByteArray>& params);
    ParamsMetadata describeParams(std::vector<qsizetype> lengths);
    Firebird::IMessageMetadata* fillParams(const ParamsMetadata& known,
                                           const QList<QByteArray>& params);
    void closeCursor();

    FirebirdClient& client_;
    FirebirdTransaction& transaction_;
    std::unique_ptr<ObjectStatus> status_;  // for this statement's calls, one at a time
    Firebird::IStatement* statement_ = nullptr;
    Firebird::IResultSet* cursor_ = nullptr;
    int type_ = 0;
    int paramCount_ = 0;
    std::vector<ValueType> columnTypes_;
    Firebird::IMessageMetadata* columnsMetadata_ = nullptr;
    std::vector<char> out_;  // XSQLDA over outBuffer_
    std::vector<unsigned char> outBuffer_;
    // Parameters go as text of their own lengths: a description for each set of lengths met.
    std::vector<ParamsMetadata> paramsMetadata_;
    std::vector<unsigned char> inBuffer_;
};

}  // namespace kelvara
