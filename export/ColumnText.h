#pragma once

#include <QByteArray>
#include <QStringView>
#include <QVariant>

#include "db/PackingDataSet.h"
#include "text/Regional.h"

namespace kelvara {

// Appends text as code page bytes; "?" stands for a character the code page lacks.
void appendAnsi(QByteArray& out, QStringView text);

// Appends the text form of a value of a column of the given kind, as code page bytes: text as
// stored, integers in decimal, floats in the general format, currency and decimal with at most
// four decimals, dates and times in the regional patterns (a date and time at midnight as the date
// alone), booleans "True" or "False", bytes unchanged, null as nothing.
// Values are as SQLite holds them (qint64, double, QString, QByteArray, null), and SQLite lets a
// column hold a value of another storage class than its kind expects (text in an INTEGER column,
// text that is no date in a DATE column): such a value is written in the form of what it holds,
// so the file shows what is stored rather than an invented value.
void appendColumnText(QByteArray& out, FieldKind kind, const QVariant& value,
                      const RegionalSettings& regional);

}  // namespace kelvara
