#include "db/erp/LookupBlock.h"

#include <algorithm>

#include "db/erp/ErpConnection.h"
#include "util/StopSignals.h"
#include "util/Error.h"

namespace kelvara {

namespace {

using ValueType = FirebirdStatement::ValueType;

// The block's own names, kept apart from any name the lookup's select may use.
constexpr char kCount[] = "LOOKUP$N";
constexpr char kKey[] = "LOOKUP$K";
constexpr char kFound[] = "LOOKUP$F";
constexpr char kValue[] = "LOOKUP$V";
constexpr char kTaken[] = "LOOKUP$T";

// How the block declares a variable of this type; empty when it cannot. The prepared block is
// checked against the lookup's own types, so a declaration that the server reads otherwise than
// meant only turns the block off.
QByteArray declaration(const ValueType& type) {
    const auto number = [](auto n) { return QByteArray::number(n); };
    switch (type.type) {
        case SQL_TEXT:
        case SQL_VARYING: {
            // Lengths are in bytes, which are characters in these two character sets only.
            if (type.charSet > 1) return {};
            return (type.type == SQL_TEXT ? "CHAR(" : "VARCHAR(") + number(type.length) +
                   (type.charSet == 0 ? ") CHARACTER SET NONE" : ") CHARACTER SET OCTETS");
        }
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64: {
            const int digits = type.type == SQL_SHORT ? 4 : type.type == SQL_LONG ? 9 : 18;
            if (type.scale < 0)
                return "NUMERIC(" + number(digits) + ", " + number(-type.scale) + ')';
            return type.type == SQL_SHORT  ? "SMALLINT"
                   : type.type == SQL_LONG ? "INTEGER"
                                           : "BIGINT";
        }
        case SQL_FLOAT:
            return "FLOAT";
        case SQL_DOUBLE:
            return "DOUBLE PRECISION";
        case SQL_TYPE_DATE:
            return "DATE";
        case SQL_TYPE_TIME:
            return "TIME";
        case SQL_TIMESTAMP:
            return "TIMESTAMP";
        case SQL_BOOLEAN:
            return "BOOLEAN";
    }
    return {};
}

// Where the text's one parameter marker is, outside literals, quoted names and comments; -1
// when there is not exactly one.
qsizetype parameterMarker(const QByteArray& text) {
    qsizetype marker = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\'' || c == '"') {
            // A doubled quote inside is the quote itself: the scan leaves and enters again.
            const qsizetype close = text.indexOf(c, i + 1);
            if (close < 0) return -1;
            i = close;
        } else if (c == '-' && text.mid(i, 2) == "--") {
            const qsizetype end = text.indexOf('\n', i);
            if (end < 0) break;
            i = end;
        } else if (c == '/' && text.mid(i, 2) == "/*") {
            const qsizetype end = text.indexOf("*/", i + 2);
            if (end < 0) return -1;
            i = end + 1;
        } else if (c == '?') {
            if (marker >= 0) return -1;
            marker = i;
        }
    }
    return marker;
}

QByteArray name(const char* prefix, int i) { return prefix + QByteArray::number(i); }

QByteArray valueName(int key, int column) {
    return name(kValue, key) + '_' + QByteArray::number(column);
}

// For each key i below the count: Fi rows of the lookup, counted up to 2, and the first row's
// values in Vi_0, Vi_1 and on.
QByteArray blockText(const QByteArray& lookup, qsizetype marker, const QByteArray& keyType,
                     const QList<QByteArray>& columnTypes, int keys) {
    const int columns = int(columnTypes.size());
    QByteArray inputs = QByteArray(kCount) + " INTEGER = ?";
    QByteArray outputs;
    QByteArray body;
    QByteArray into;
    QByteArray declarations;
    for (int j = 0; j < columns; ++j) {
        declarations += "DECLARE " + name(kTaken, j) + ' ' + columnTypes[j] + ";\n";
        into += (j > 0 ? ", :" : ":") + name(kTaken, j);
    }
    for (int i = 0; i < keys; ++i) {
        const QByteArray found = name(kFound, i);
        inputs += ", " + name(kKey, i) + ' ' + keyType + " = ?";
        outputs += (i > 0 ? ", " : "") + found + " INTEGER";
        QByteArray take;
        for (int j = 0; j < columns; ++j) {
            outputs += ", " + valueName(i, j) + ' ' + columnTypes[j];
            take += valueName(i, j) + " = " + name(kTaken, j) + "; ";
        }
        QByteArray select = lookup;
        select.replace(marker, 1, ':' + name(kKey, i));
        body += "IF (" + QByteArray(kCount) + " > " + QByteArray::number(i) + ") THEN BEGIN\n" +
                found + " = 0;\nFOR\n" + select + "\nINTO " + into + " DO BEGIN\n" + found + " = " +
                found + " + 1;\nIF (" + found + " > 1) THEN LEAVE;\n" + take + "\nEND\nEND\n";
    }
    return "EXECUTE BLOCK (" + inputs + ")\nRETURNS (" + outputs + ")\nAS\n" + declarations +
           "BEGIN\n" + body + "SUSPEND;\nEND";
}

// Whether values of the two types read as the same text (ErpRows): sub-types, which tell
// NUMERIC from DECIMAL or name a collation, do not matter there.
bool sameTextForm(const ValueType& a, const ValueType& b) {
    return a.type == b.type && a.length == b.length && a.scale == b.scale && a.charSet == b.charSet;
}

// Whether the prepared block takes its keys as the lookup takes its parameter and gives values
// of the lookup's own types.
bool answersAsTheLookup(const FirebirdStatement& block, int keys, const FirebirdStatement& lookup) {
    const std::vector<ValueType>& params = block.paramTypes();
    const std::vector<ValueType>& columns = block.columnTypes();
    const std::vector<ValueType>& lookupColumns = lookup.columnTypes();
    const std::size_t perKey = 1 + lookupColumns.size();
    const std::size_t count = std::size_t(keys);
    if (block.type() != isc_info_sql_stmt_select || params.size() != 1 + count ||
        columns.size() != perKey * count) {
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (!sameTextForm(params[1 + i], lookup.paramTypes()[0])) return false;
        if (columns[i * perKey].type != SQL_LONG || columns[i * perKey].scale != 0) return false;
        for (std::size_t j = 0; j < lookupColumns.size(); ++j) {
            if (!sameTextForm(columns[i * perKey + 1 + j], lookupColumns[j])) return false;
        }
    }
    return true;
}

// How many keys a block takes: as many as keep its text and its messages well inside what the
// server takes of each (64 KB).
int keysPerBlock(qsizetype textPerKey, const ValueType& key,
                 const std::vector<ValueType>& columns) {
    constexpr qsizetype kTextLimit = 48 * 1024;
    constexpr qsizetype kMessageLimit = 32 * 1024;
    constexpr unsigned kPerValue = 8;  // a length, a null flag and alignment, at the most
    unsigned outPerKey = 4 + kPerValue;
    for (const ValueType& column : columns) outPerKey += column.length + kPerValue;
    const qsizetype byText = kTextLimit / std::max<qsizetype>(textPerKey, 1);
    const qsizetype byMessages = kMessageLimit / std::max(key.length + kPerValue, outPerKey);
    return int(std::min<qsizetype>({LookupBlock::kMaxKeys, byText, byMessages}));
}

}  // namespace

std::unique_ptr<LookupBlock> LookupBlock::prepare(ErpConnection& connection,
                                                  const QByteArray& lookupText,
                                                  const FirebirdStatement& lookup,
                                                  const RegionalSettings& regional) {
    if (lookup.type() != isc_info_sql_stmt_select || lookup.paramCount() != 1) return nullptr;
    const qsizetype marker = parameterMarker(lookupText);
    const QByteArray keyType = declaration(lookup.paramTypes()[0]);
    if (marker < 0 || keyType.isEmpty() || lookup.columnTypes().empty()) return nullptr;
    QList<QByteArray> columnTypes;
    for (const ValueType& type : lookup.columnTypes()) {
        columnTypes.append(declaration(type));
        if (columnTypes.back().isEmpty()) return nullptr;
    }
    const qsizetype textPerKey = blockText(lookupText, marker, keyType, columnTypes, 2).size() -
                                 blockText(lookupText, marker, keyType, columnTypes, 1).size();
    const int keys = keysPerBlock(textPerKey, lookup.paramTypes()[0], lookup.columnTypes());
    if (keys < kMinKeys) return nullptr;
    std::unique_ptr<FirebirdStatement> block;
    try {
        block = std::make_unique<FirebirdStatement>(
            connection.client(), connection.transaction(),
            blockText(lookupText, marker, keyType, columnTypes, keys));
    } catch (const Interrupted&) {
        throw;
    } catch (const Error&) {
        // A server without such blocks: every row is asked on its own, as the lookup asks it.
        return nullptr;
    }
    if (!answersAsTheLookup(*block, keys, lookup)) return nullptr;
    return std::make_unique<LookupBlock>(std::move(block), keys, int(columnTypes.size()), regional);
}

LookupBlock::LookupBlock(std::unique_ptr<FirebirdStatement> statement, int keys, int columns,
                         const RegionalSettings& regional)
    : statement_(std::move(statement)), keys_(keys), columns_(columns), regional_(regional) {
    params_.resize(1 + keys_);
}

const std::vector<int>& LookupBlock::run(const ErpRows& rows, int keyColumn, int first, int end,
                                         ErpRows& results) {
    counts_.clear();
    const int resultsBefore = results.rows();
    try {
        for (int from = first; from < end; from += keys_) {
            runBlock(rows, keyColumn, from, std::min(end, from + keys_), results);
        }
    } catch (...) {
        results.truncate(resultsBefore);
        counts_.clear();
        throw;
    }
    return counts_;
}

void LookupBlock::runBlock(const ErpRows& rows, int keyColumn, int first, int end,
                           ErpRows& results) {
    const int keys = end - first;
    assignParam(params_[0], QByteArray::number(keys));
    for (int i = 0; i < keys_; ++i) {
        assignParam(params_[1 + i], i < keys ? rows.value(first + i, keyColumn) : QByteArrayView());
    }
    // Its one row comes back with the run, in a single call.
    statement_->executeForOneRow(params_);
    answer_.clear();
    answer_.appendValues(*statement_, regional_);
    const int perKey = 1 + columns_;
    for (int i = 0; i < keys; ++i) {
        const QByteArrayView found = answer_.value(0, i * perKey);
        if (found == "0") {
            counts_.push_back(0);
        } else if (found == "1") {
            results.appendRow(answer_, 0, i * perKey + 1, columns_);
            counts_.push_back(1);
        } else {
            counts_.push_back(-1);
        }
    }
}

}  // namespace kelvara
