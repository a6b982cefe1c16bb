/*
 * Maps a column's declared SQL type to a FieldKind. It tests the trimmed, upper-cased text against
 * prefix lists in a fixed order, the first match wins, and anything unmatched is Text.
 * declaredTextSize reads a parenthesised size only for types that map to Text.
 */
#include "db/packing/FieldKind.h"

#include <QRegularExpression>
#include <initializer_list>

namespace kelvara {

FieldKind fieldKindFromDeclaredType(const QString& declaredType) {
    const QString type = declaredType.trimmed().toUpper();
    const auto startsWithAny = [&type](std::initializer_list<const char*> prefixes) {
        for (const char* prefix : prefixes) {
            if (type.startsWith(QLatin1String(prefix))) {
                return true;
            }
        }
        return false;
    };
    // Plain TEXT is Memo, but TEXT(20) matches nothing below and ends as Text.
    if (startsWithAny({"MEMO", "LONGTEXT", "LONGCHAR", "NOTE", "CLOB"}) || type == u"TEXT") {
        return FieldKind::Memo;
    }
    if (startsWithAny({"CURRENCY", "MONEY", "SMALLMONEY"})) {
        return FieldKind::Currency;
    }
    if (startsWithAny({"DECIMAL", "NUMERIC"})) {
        return FieldKind::Decimal;
    }
    if (startsWithAny({"DATETIME", "TIMESTAMP"})) {
        return FieldKind::DateTime;
    }
    if (type == u"DATE") {
        return FieldKind::Date;
    }
    if (type == u"TIME") {
        return FieldKind::Time;
    }
    if (startsWithAny({"BOOL", "BIT", "YESNO", "LOGICAL"})) {
        return FieldKind::Boolean;
    }
    // Tested before the integer prefixes, so BYTES is Bytes while BYTE is Integer.
    if (startsWithAny(
            {"BLOB", "BINARY", "VARBINARY", "LONGBINARY", "OLEOBJECT", "IMAGE", "BYTES"})) {
        return FieldKind::Bytes;
    }
    if (startsWithAny({"REAL", "FLOAT", "DOUBLE", "SINGLE"})) {
        return FieldKind::Float;
    }
    // INT is matched anywhere, so BIGINT is Integer; LONGTEXT and LONGBINARY were taken above, so
    // only other LONG types reach here.
    if (type.contains(u"INT") || startsWithAny({"COUNTER", "AUTOINCREMENT", "BYTE", "LONG"})) {
        return FieldKind::Integer;
    }
    return FieldKind::Text;
}

int declaredTextSize(const QString& declaredType) {
    if (fieldKindFromDeclaredType(declaredType) != FieldKind::Text) return 0;
    // The whole declaration must be a name and one parenthesised number of up to nine digits:
    // VARCHAR( 20 ) gives 20, CHAR(10) NOT NULL gives 0.
    static const QRegularExpression sized(QStringLiteral(R"(^[^(]*\(\s*(\d{1,9})\s*\)\s*$)"));
    const QRegularExpressionMatch match = sized.match(declaredType.trimmed());
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

}  // namespace kelvara
