#pragma once

#include <QByteArray>
#include <QList>
#include <memory>
#include <vector>

#include "db/erp/ErpRows.h"
#include "db/erp/FirebirdStatement.h"
#include "text/Regional.h"

namespace kelvara {

class ErpConnection;

// The lookups of many rows asked of the server in one request: a block that runs the lookup's
// own select once for each row's key, every one on its own, and returns how many rows each gave
// with the first of them. A row's lookup then costs the server no call of its own, and over the
// network no round trip of its own.
class LookupBlock {
public:
    // Keys asked in one request, at the most; a lookup whose block would hold fewer than the
    // least, for long texts or long values, is asked row by row.
    static constexpr int kMaxKeys = 128;
    static constexpr int kMinKeys = 8;

    // The block of the lookup whose text is lookupText, prepared as lookup; null when it cannot
    // be asked so: a text without exactly one parameter, a type the block cannot declare as the
    // lookup has it, or a server that refuses the block. Throws only Interrupted.
    static std::unique_ptr<LookupBlock> prepare(ErpConnection& connection,
                                                const QByteArray& lookupText,
                                                const FirebirdStatement& lookup,
                                                const RegionalSettings& regional);

    // The lookups of the values of keyColumn in rows [first, end), in as many requests as they
    // take. Each row's result goes to results in the order of the rows; gives each row's count
    // of result rows, or -1 for a result of more than one row, which is not read here. Throws
    // what the server reported, leaving results as they were.
    const std::vector<int>& run(const ErpRows& rows, int keyColumn, int first, int end,
                                ErpRows& results);

    LookupBlock(std::unique_ptr<FirebirdStatement> statement, int keys, int columns,
                const RegionalSettings& regional);

private:
    void runBlock(const ErpRows& rows, int keyColumn, int first, int end, ErpRows& results);

    std::unique_ptr<FirebirdStatement> statement_;
    int keys_;     // that one request takes
    int columns_;  // the lookup's
    RegionalSettings regional_;
    QList<QByteArray> params_;  // the count of keys, then the keys
    ErpRows answer_;
    std::vector<int> counts_;
};

}  // namespace kelvara
