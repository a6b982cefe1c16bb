/*
 * Checks how a column's declared SQL type maps to a FieldKind and how a text size is read from
 * that type. The mapping goes by the type name alone. An empty declared type counts as Text. The
 * size is taken from a single whole number in parentheses, and anything else gives 0.
 */
#include <gtest/gtest.h>

#include "db/packing/FieldKind.h"

using namespace kelvara;

TEST(FieldKinds, FollowTheDeclaredType) {
    // VARCHAR and CHAR are Text while TEXT is Memo. DECIMAL and NUMERIC are Decimal with or
    // without a scale.
    const std::pair<const char*, FieldKind> cases[] = {
        {"INTEGER", FieldKind::Integer},
        {"SMALLINT", FieldKind::Integer},
        {"BIGINT", FieldKind::Integer},
        {"COUNTER", FieldKind::Integer},
        {"VARCHAR(20)", FieldKind::Text},
        {"CHAR(2)", FieldKind::Text},
        {"TEXT", FieldKind::Memo},
        {"MEMO", FieldKind::Memo},
        {"LONGTEXT", FieldKind::Memo},
        {"DOUBLE", FieldKind::Float},
        {"REAL", FieldKind::Float},
        {"FLOAT", FieldKind::Float},
        {"CURRENCY", FieldKind::Currency},
        {"MONEY", FieldKind::Currency},
        {"DECIMAL(10,2)", FieldKind::Decimal},
        {"NUMERIC(5)", FieldKind::Decimal},
        {"DATETIME", FieldKind::DateTime},
        {"DATE", FieldKind::Date},
        {"TIME", FieldKind::Time},
        {"BOOLEAN", FieldKind::Boolean},
        {"BIT", FieldKind::Boolean},
        {"BLOB", FieldKind::Bytes},
        {"LONGBINARY", FieldKind::Bytes},
        {"", FieldKind::Text},
    };
    for (const auto& [declared, kind] : cases) {
        EXPECT_EQ(fieldKindFromDeclaredType(QString::fromLatin1(declared)), kind) << declared;
    }
}

// Case and blanks inside the parentheses do not matter. No parentheses, two numbers, a non-number
// or an integer type give 0. TEXT(50) still gives 50 although TEXT maps to Memo.
TEST(FieldKinds, ATextColumnsSizeIsTheOneItsTypeDeclares) {
    const struct {
        const char* declared;
        int size;
    } cases[] = {
        {"VARCHAR(1)", 1},    {"varchar( 96 )", 96}, {"CHAR(10)", 10},  {"NVARCHAR(255)", 255},
        {"TEXT(50)", 50},     {"VARCHAR", 0},        {"TEXT", 0},       {"", 0},
        {"DECIMAL(10,2)", 0}, {"INTEGER(4)", 0},     {"VARCHAR(x)", 0},
    };
    for (const auto& [declared, size] : cases) {
        EXPECT_EQ(declaredTextSize(QString::fromLatin1(declared)), size) << declared;
    }
}
