#pragma once

#include <QString>
#include <QVariant>

#include "db/packing/FieldKind.h"

namespace kelvara {

// A value set into a field, converted into the field's own kind: null, qint64, double, QString or
// QByteArray. A number or date typed as blanks clears the value; one that cannot be read is
// refused with an error carrying the component's name, such as "'x' is not a valid integer
// value".
QVariant convertedForField(const FieldDef& def, const QVariant& value,
                           const QString& componentName);

}  // namespace kelvara
