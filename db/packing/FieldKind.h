#pragma once

#include <QString>

namespace kelvara {

// Kind of a packing table column, from its declared type.
enum class FieldKind {
    Text,
    Memo,
    Integer,
    Float,
    Currency,
    Decimal,
    DateTime,
    Date,
    Time,
    Boolean,
    Bytes
};

FieldKind fieldKindFromDeclaredType(const QString& declaredType);

struct FieldDef {
    QString name;
    QString declaredType;
    FieldKind kind = FieldKind::Text;
};

}  // namespace kelvara
