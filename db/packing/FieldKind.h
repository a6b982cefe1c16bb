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
// The characters a text column is declared to hold, as in VARCHAR(20); 0 when it declares none.
int declaredTextSize(const QString& declaredType);

struct FieldDef {
    QString name;
    QString declaredType;
    FieldKind kind = FieldKind::Text;
    int size = 0;  // declaredTextSize of a text column
};

}  // namespace kelvara
