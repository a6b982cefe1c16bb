/*
 * Converts each row fetched from a Firebird cursor into text and appends the values end to end in
 * one byte buffer. A running list of end offsets lets value(row, column) return the slice between
 * two neighbouring ends. fill drives fetch and appendValues, and appendValues adds one value per
 * column and undoes the whole row if any value throws. appendValue takes fast paths for plain
 * text, for INT128 and DECFLOAT values delivered as VARYING text, and for scaled integers; other
 * types fall back to convertedText. A null appends no bytes, so it reads as an empty slice.
 */
#include "db/erp/ErpRows.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "db/erp/FirebirdStatement.h"
#include "text/CodePage.h"
#include "text/ValueText.h"
#include "util/Error.h"

namespace kelvara {

namespace {

// memcpy copies the bytes out of sqldata, so the buffer is read without casting it to a T pointer,
// whatever its alignment.
template <typename T>
T valueAs(const XSQLVAR& var) {
    T value;
    std::memcpy(&value, var.sqldata, sizeof value);
    return value;
}

// ISC dates count days from 17 November 1858; times count 1/10000 seconds from midnight.
QDate toDate(ISC_DATE date) { return QDate::fromJulianDay(qint64(date) + 2400001); }
// Dividing by 10 turns tenths of a millisecond into milliseconds and drops the last digit;
// 123456789 units become 12345678 ms, which is 03:25:45.678.
QTime toTime(ISC_TIME time) { return QTime::fromMSecsSinceStartOfDay(int(time / 10)); }

// sqlscale is negative for decimals, so callers negate it: a scale of -2 means two decimals.
QByteArray scaledText(qint64 value, short scale, const RegionalSettings& regional) {
    return scale == 0 ? QByteArray::number(value) : toAnsi(formatScaled(value, -scale, regional));
}

// The text form of a value that is not null and not itself text.
QByteArray convertedText(FirebirdStatement& statement, const XSQLVAR& var,
                         const RegionalSettings& regional) {
    // Bit 0 only marks a nullable column, so masking it lets nullable and non-nullable columns
    // share each case.
    switch (var.sqltype & ~1) {
        case SQL_SHORT:
            return scaledText(valueAs<qint16>(var), var.sqlscale, regional);
        case SQL_LONG:
            return scaledText(valueAs<qint32>(var), var.sqlscale, regional);
        case SQL_INT64:
            return scaledText(valueAs<qint64>(var), var.sqlscale, regional);
        case SQL_FLOAT:
            return toAnsi(formatFloatGeneral(valueAs<float>(var), regional));
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            return toAnsi(formatFloatGeneral(valueAs<double>(var), regional));
        case SQL_TYPE_DATE:
            return toAnsi(formatShortDate(toDate(valueAs<ISC_DATE>(var)), regional));
        case SQL_TYPE_TIME:
            return toAnsi(formatLongTime(toTime(valueAs<ISC_TIME>(var)), regional));
        case SQL_TIMESTAMP: {
            const auto stamp = valueAs<ISC_TIMESTAMP>(var);
            return toAnsi(formatDateTime(
                QDateTime(toDate(stamp.timestamp_date), toTime(stamp.timestamp_time)), regional));
        }
        case SQL_BOOLEAN:
            return valueAs<FB_BOOLEAN>(var) ? QByteArrayLiteral("True")
                                            : QByteArrayLiteral("False");
        case SQL_BLOB:
            // A blob's bytes are returned as the statement reads them, without going through
            // toAnsi.
            return statement.readBlob(valueAs<ISC_QUAD>(var));
    }
    // Reached for any type not handled above; the message shows the type code without the null
    // bit, and the column alias.
    throw Error(QStringLiteral("Unsupported type %1 of column '%2'")
                    .arg(var.sqltype & ~1)
                    .arg(QString::fromLatin1(var.aliasname, var.aliasname_length)));
}

}  // namespace

// columns_ is kept; the next appendValues sets it again from its statement.
void ErpRows::clear() {
    bytes_.clear();
    ends_.clear();
    beyond64Bits_.clear();
    rows_ = 0;
}

// Results without wide values skip the search; the flat index matches the one value() uses.
bool ErpRows::beyond64Bits(int row, int column) const {
    if (beyond64Bits_.empty()) return false;
    const std::size_t i = std::size_t(row) * std::size_t(columns_) + std::size_t(column);
    return std::binary_search(beyond64Bits_.begin(), beyond64Bits_.end(), i);
}

QByteArrayView ErpRows::value(int row, int column) const {
    // Row and column must lie within the rows read; with 3 columns, row 1 column 0 is i = 3 and
    // starts at ends_[2].
    const std::size_t i = std::size_t(row) * std::size_t(columns_) + std::size_t(column);
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return QByteArrayView(bytes_.data() + begin, qsizetype(ends_[i] - begin));
}

bool ErpRows::fill(FirebirdStatement& statement, int limit, const RegionalSettings& regional) {
    // end is fixed from rows_ on entry, so limit counts new rows only; a false return can still
    // follow rows appended during this call.
    for (const int end = rows_ + limit; rows_ < end;) {
        if (!statement.fetch()) return false;
        appendValues(statement, regional);
    }
    return true;
}

void ErpRows::appendValues(FirebirdStatement& statement, const RegionalSettings& regional) {
    // Taken from the statement on every row, so value() indexes rows by the width of the last
    // statement filled from.
    columns_ = statement.columns().sqld;
    const std::size_t bytesBefore = bytes_.size();
    const std::size_t valuesBefore = ends_.size();
    try {
        for (int i = 0; i < columns_; ++i) {
            appendValue(statement, i, regional);
            ends_.push_back(bytes_.size());
        }
    } catch (...) {
        // No half row: the rows before it stay as they were.
        bytes_.resize(bytesBefore);
        ends_.resize(valuesBefore);
        // Entries are pushed in order and are ascending, so only the tail can belong to the row
        // being dropped.
        while (!beyond64Bits_.empty() && beyond64Bits_.back() >= valuesBefore) {
            beyond64Bits_.pop_back();
        }
        throw;
    }
    ++rows_;
}

void ErpRows::appendValue(FirebirdStatement& statement, int column,
                          const RegionalSettings& regional) {
    const XSQLVAR& var = statement.columns().sqlvar[column];
    // A nullable column with a non-zero indicator adds nothing, and the end pushed after it makes
    // an empty value.
    if ((var.sqltype & 1) && *var.sqlind != 0) return;
    switch (var.sqltype & ~1) {
        case SQL_TEXT:
            // Fixed-length text is copied for its full sqllen, padding included.
            bytes_.insert(bytes_.end(), var.sqldata, var.sqldata + var.sqllen);
            return;
        case SQL_VARYING: {
            // A VARYING value starts with its length as a short, with the bytes right after it.
            const char* text = var.sqldata + sizeof(short);
            const QByteArrayView value(text, valueAs<short>(var));
            // INT128 and DECFLOAT values arrive here as VARYING text; the described type tells
            // them apart from real strings.
            const FirebirdStatement::ValueType& described = statement.columnTypes()[column];
            switch (described.type) {
                case kSqlInt128:
                    appendInt128Text(value, -described.scale, regional);
                    return;
                case kSqlDecFloat16:
                case kSqlDecFloat34:
                    appendDecimalText(value, regional);
                    return;
            }
            bytes_.insert(bytes_.end(), value.begin(), value.end());
            return;
        }
        // Whole and scaled numbers, as keys, prices and quantities mostly are, written in place
        // when the decimal separator is a single byte.
        case SQL_SHORT:
            // appendScaled returns false for a positive scale or for a non-ASCII separator with
            // decimals, and the break falls through to convertedText.
            if (appendScaled(valueAs<qint16>(var), -var.sqlscale, regional)) return;
            break;
        case SQL_LONG:
            if (appendScaled(valueAs<qint32>(var), -var.sqlscale, regional)) return;
            break;
        case SQL_INT64:
            if (appendScaled(valueAs<qint64>(var), -var.sqlscale, regional)) return;
            break;
    }
    const QByteArray text = convertedText(statement, var, regional);
    bytes_.insert(bytes_.end(), text.begin(), text.end());
}

// As formatScaled(), in code page 950.
void ErpRows::appendNumber(qint64 unscaled, int decimals, const RegionalSettings& regional) {
    if (appendScaled(unscaled, decimals, regional)) return;
    const QByteArray text = toAnsi(formatScaled(unscaled, decimals, regional));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
}

// The server's text of an INT128 ("-12.50"), read as the same number of a Firebird 3 type
// would be; a value beyond 64 bits is kept as that text and marked.
void ErpRows::appendInt128Text(QByteArrayView text, int decimals,
                               const RegionalSettings& regional) {
    const bool negative = text.startsWith('-');
    const QByteArrayView digits = text.sliced(negative ? 1 : 0);
    const qsizetype point = digits.indexOf('.');
    const qsizetype fraction = point < 0 ? 0 : digits.size() - point - 1;
    // "-12.50" with decimals 2 passes: digits "12.50", point 2, fraction 2. The fraction must have
    // exactly the scale's digit count, and a leading point fails.
    bool wellFormed = !digits.isEmpty() && fraction == std::max(decimals, 0) && point != 0;
    // The magnitude may reach 2^63 only when negative.
    const std::uint64_t limit = std::uint64_t(INT64_MAX) + (negative ? 1u : 0u);
    std::uint64_t magnitude = 0;
    bool fits = true;
    for (qsizetype i = 0; i < digits.size() && wellFormed; ++i) {
        if (i == point) continue;
        const char c = digits[i];
        if (c < '0' || c > '9') {
            wellFormed = false;
        } else if (magnitude > (limit - std::uint64_t(c - '0')) / 10) {
            fits = false;
        } else if (fits) {
            magnitude = magnitude * 10 + std::uint64_t(c - '0');
        }
    }
    // A positive server scale gives negative decimals, which this path does not accept.
    if (!wellFormed || decimals < 0) {
        throw Error(QStringLiteral("Unexpected text '%1' for a value of type INT128")
                        .arg(QString::fromLatin1(text)));
    }
    if (!fits) {
        // ends_.size() is the index this value's end will take once appendValues pushes it, so the
        // list stays ascending; the text keeps the server's '.' separator.
        beyond64Bits_.push_back(ends_.size());
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        return;
    }
    // Negating in unsigned arithmetic lets a magnitude of 2^63 become INT64_MIN.
    const qint64 unscaled = negative ? qint64(0u - magnitude) : qint64(magnitude);
    appendNumber(unscaled, decimals, regional);
}

// The server's exact text of a DECFLOAT ("-1.50", "1.5E+400", "NaN"), with the regional
// decimal separator.
void ErpRows::appendDecimalText(QByteArrayView text, const RegionalSettings& regional) {
    const qsizetype point = text.indexOf('.');
    // Text without a point, such as "NaN", is copied as it is.
    if (point < 0) {
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        return;
    }
    // The converted separator may be more than one byte, so it is inserted as a byte range.
    const QByteArray separator = toAnsi(QString(regional.decimalSeparator));
    bytes_.insert(bytes_.end(), text.begin(), text.begin() + point);
    bytes_.insert(bytes_.end(), separator.begin(), separator.end());
    bytes_.insert(bytes_.end(), text.begin() + point + 1, text.end());
}

// The same text as formatScaled() in code page 950: no trailing zeros after the separator and
// no separator without digits after it.
bool ErpRows::appendScaled(qint64 unscaled, int decimals, const RegionalSettings& regional) {
    const char16_t separator = regional.decimalSeparator.unicode();
    // With zero decimals no separator is written, so any separator is accepted.
    if (decimals < 0 || (decimals > 0 && separator >= 0x80)) return false;
    // The magnitude is taken in unsigned arithmetic so that INT64_MIN's 2^63 is representable.
    const std::uint64_t magnitude = unscaled < 0 ? 0u - static_cast<std::uint64_t>(unscaled)
                                                 : static_cast<std::uint64_t>(unscaled);
    // 24 bytes hold the 20 digits of the largest 64-bit unsigned value.
    char digits[24];
    const int length = int(std::to_chars(digits, digits + sizeof digits, magnitude).ptr - digits);
    if (unscaled < 0) bytes_.push_back('-');
    // For 1250 with 2 decimals, whole is 2: "12" is written, trailing zeros trim last to 3, and
    // ".5" follows, giving "12.5". For 1200, last trims to 2 and no separator is written, giving
    // "12".
    const int whole = length - decimals;
    if (whole > 0) {
        bytes_.insert(bytes_.end(), digits, digits + whole);
    } else {
        // For 5 with 3 decimals, whole is -2: "0" is written, then the separator, two zeros and
        // "5", giving "0.005".
        bytes_.push_back('0');
    }
    int last = length;  // the fraction ends before its trailing zeros
    while (last > std::max(whole, 0) && digits[last - 1] == '0') --last;
    if (last > std::max(whole, 0)) {
        bytes_.push_back(char(separator));
        bytes_.insert(bytes_.end(), std::size_t(std::max(-whole, 0)), '0');
        bytes_.insert(bytes_.end(), digits + std::max(whole, 0), digits + last);
    }
    return true;
}

}  // namespace kelvara
