#include "export/ColumnText.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <algorithm>
#include <charconv>
#include <optional>

#include "text/CodePage.h"
#include "text/ValueText.h"

namespace kelvara {

namespace {

// A wall-clock value as SQLite keeps it in text: "YYYY-MM-DD", "HH:MM[:SS[.fff]]", or both
// joined by "T" or a blank. No time zone applies, so no daylight-saving gap can shift one; an
// offset or "Z" after the time is left aside, the stored wall time being what is written.
struct StoredDateTime {
    QDate date;
    QTime time;
};

std::optional<QTime> parseStoredTime(QStringView text) {
    if (text.endsWith(u'Z')) {
        text.chop(1);
    } else if (const qsizetype offset = std::max(text.lastIndexOf(u'+'), text.lastIndexOf(u'-'));
               offset > 0) {
        text.truncate(offset);
    }
    const QTime time = QTime::fromString(text.toString(), Qt::ISODateWithMs);
    if (!time.isValid()) return std::nullopt;
    return time;
}

std::optional<StoredDateTime> parseStoredDateTime(QStringView text) {
    constexpr qsizetype kDateLength = 10;
    if (text.size() < kDateLength ||
        (text.size() > kDateLength && text[kDateLength] != u'T' && text[kDateLength] != u' ')) {
        return std::nullopt;
    }
    const QDate date = QDate::fromString(text.first(kDateLength).toString(), Qt::ISODate);
    if (!date.isValid()) return std::nullopt;
    if (text.size() == kDateLength) return StoredDateTime{date, QTime(0, 0)};
    const QStringView timeText = text.sliced(kDateLength + 1);
    const auto time = parseStoredTime(timeText);
    if (!time) return std::nullopt;
    // "24:00:00" ends the day: it is the next day's midnight.
    return StoredDateTime{timeText.startsWith(u"24") ? date.addDays(1) : date, *time};
}

void appendLatin1(QByteArray& out, std::string_view digits) {
    out.append(digits.data(), static_cast<qsizetype>(digits.size()));
}

void appendDecimal(QByteArray& out, qint64 value) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    appendLatin1(out, std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

void appendBoolean(QByteArray& out, bool value) { out.append(value ? "True" : "False"); }

// A date or time kind holding text: written in its pattern when the text is a stored date or
// time, else as it stands.
void appendDateTimeText(QByteArray& out, FieldKind kind, const QString& text,
                        const RegionalSettings& regional) {
    if (kind == FieldKind::Time) {
        const auto time = parseStoredTime(text);
        const auto both = time ? std::nullopt : parseStoredDateTime(text);
        if (time || both) {
            appendAnsi(out, formatLongTime(time ? *time : both->time, regional));
            return;
        }
    } else if (const auto value = parseStoredDateTime(text)) {
        appendAnsi(out,
                   kind == FieldKind::Date
                       ? formatShortDate(value->date, regional)
                       : formatDateTime(QDateTime(value->date, value->time, Qt::UTC), regional));
        return;
    }
    appendAnsi(out, text);
}

}  // namespace

void appendAnsi(QByteArray& out, QStringView text) {
    // Code page 950 keeps 0x00 to 0x7F as they are: most values are ASCII and need no converter.
    const qsizetype start = out.size();
    out.resize(start + text.size());
    char* bytes = out.data() + start;
    for (const QChar c : text) {
        if (c.unicode() >= 0x80) {
            out.truncate(start);
            out.append(toAnsi(text));
            return;
        }
        *bytes++ = static_cast<char>(c.unicode());
    }
}

void appendColumnText(QByteArray& out, FieldKind kind, const QVariant& value,
                      const RegionalSettings& regional) {
    switch (value.typeId()) {
        case QMetaType::LongLong: {
            const qint64 number = value.toLongLong();
            if (kind == FieldKind::Boolean) {
                appendBoolean(out, number != 0);
            } else if (kind == FieldKind::Float) {
                // A FLOAT-like column without REAL affinity keeps integral values as integers.
                appendAnsi(out, formatFloatGeneral(static_cast<double>(number), regional));
            } else {
                appendDecimal(out, number);
            }
            return;
        }
        case QMetaType::Double: {
            const double number = value.toDouble();
            if (kind == FieldKind::Boolean) {
                appendBoolean(out, number != 0);
            } else if (kind == FieldKind::Currency || kind == FieldKind::Decimal) {
                appendAnsi(out, formatCurrency(number, regional));
            } else {
                appendAnsi(out, formatFloatGeneral(number, regional));
            }
            return;
        }
        case QMetaType::QString:
            if (kind == FieldKind::DateTime || kind == FieldKind::Date || kind == FieldKind::Time) {
                appendDateTimeText(out, kind, value.toString(), regional);
            } else {
                appendAnsi(out, value.toString());
            }
            return;
        case QMetaType::QByteArray:
            out.append(value.toByteArray());
            return;
        default:  // null
            return;
    }
}

}  // namespace kelvara
