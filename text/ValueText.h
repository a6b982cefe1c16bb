#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

#include "text/Regional.h"

namespace kelvara {

// The text forms of values, shared by the ERP result set and the export.

// General format with 15 significant digits: 0.3, 0.333333333333333, 1E-5, 1E15, INF, -INF, NAN.
QString formatFloatGeneral(double value, const RegionalSettings& regional);
// A number typed back in the form formatFloatGeneral shows, the regional decimal separator
// included; false when text is no such number.
bool readRegionalFloat(const QString& text, const RegionalSettings& regional, double* value);

// A scaled integer (NUMERIC/DECIMAL, currency) in plain notation without trailing zeros after the
// separator: unscaled 3550 with scale 2 gives "35.5", 3500 gives "35". Never scientific.
QString formatScaled(qint64 unscaled, int scale, const RegionalSettings& regional);

// Currency and decimal values held as doubles: rounded to four decimals, then as formatScaled.
QString formatCurrency(double value, const RegionalSettings& regional);

// The date in the short date pattern.
QString formatShortDate(const QDate& date, const RegionalSettings& regional);
// The time in the long time pattern, seconds included, milliseconds never.
QString formatLongTime(const QTime& time, const RegionalSettings& regional);
// The date, then a blank and the long time unless the time of day is midnight (milliseconds
// after midnight count as midnight).
QString formatDateTime(const QDateTime& value, const RegionalSettings& regional);

}  // namespace kelvara
