#include "export/ColumnText.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

#include "text/CodePage.h"
#include "text/ValueText.h"
#include "util/HugePages.h"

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

void appendDecimal(TextBuffer& out, qint64 value) {
    constexpr qsizetype kLongest = 20;  // "-9223372036854775808"
    char* at = out.space(kLongest);
    out.advance(std::to_chars(at, at + kLongest, value).ptr);
}

void appendBoolean(TextBuffer& out, bool value) {
    out.append(value ? QByteArrayView("True") : QByteArrayView("False"));
}

// A date or time kind holding text: written in its pattern when the text is a stored date or
// time, else as it stands.
void appendDateTimeText(TextBuffer& out, FieldKind kind, const QString& text,
                        const RegionalSettings& regional) {
    if (kind == FieldKind::Time) {
        const auto time = parseStoredTime(text);
        const auto both = time ? std::nullopt : parseStoredDateTime(text);
        if (time || both) {
            appendAnsi(out, formatLongTime(time ? *time : both->time, regional));
            return;
        }
    } else if (const auto value = parseStoredDateTime(text)) {
        appendAnsi(out, kind == FieldKind::Date
                            ? formatShortDate(value->date, regional)
                            : formatDateTime(QDateTime(value->date, value->time, QTimeZone::utc()),
                                             regional));
        return;
    }
    appendAnsi(out, text);
}

}  // namespace

void TextBuffer::setCapacity(qsizetype bytes) {
    bytes_.resize(bytes);
    data_ = bytes_.data();
    adviseHugePages(data_, bytes_.size());
}

void quoteFieldIfSeparating(TextBuffer& out, qsizetype start) {
    const QByteArrayView field = out.view().sliced(start);
    if (!field.startsWith('"') && std::none_of(field.begin(), field.end(), [](char c) {
            return c == ',' || c == '\r' || c == '\n';
        })) {
        return;
    }
    const QByteArray unquoted = field.toByteArray();
    out.truncate(start);
    out.append('"');
    for (const char c : unquoted) {
        if (c == '"') out.append('"');
        out.append(c);
    }
    out.append('"');
}

void appendAnsi(TextBuffer& out, QStringView text) {
    // Code page 950 keeps 0x00 to 0x7F as they are: most values are ASCII and need no converter.
    char* at = out.space(text.size());
    for (const QChar c : text) {
        if (c.unicode() >= 0x80) {
            out.append(toAnsi(text));
            return;
        }
        *at++ = static_cast<char>(c.unicode());
    }
    out.advance(at);
}

void appendAnsi(TextBuffer& out, QByteArrayView utf8) {
    // ASCII is the same in UTF-8 and in the code page.
    for (const char c : utf8) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            out.append(toAnsi(QString::fromUtf8(utf8)));
            return;
        }
    }
    out.append(utf8);
}

void appendColumnText(TextBuffer& out, FieldKind kind, const HeldValue& value,
                      const RegionalSettings& regional) {
    const bool dateOrTime =
        kind == FieldKind::DateTime || kind == FieldKind::Date || kind == FieldKind::Time;
    switch (value.kind) {
        case HeldValue::Kind::Integer:
            if (kind == FieldKind::Boolean) {
                appendBoolean(out, value.integer != 0);
            } else if (kind == FieldKind::Float) {
                // A declared type that gives SQLite no REAL affinity ("SINGLE") keeps integral
                // values as integers.
                appendAnsi(out, formatFloatGeneral(static_cast<double>(value.integer), regional));
            } else {
                appendDecimal(out, value.integer);
            }
            return;
        case HeldValue::Kind::Float:
            if (kind == FieldKind::Boolean) {
                appendBoolean(out, value.number != 0);
            } else if (kind == FieldKind::Currency || kind == FieldKind::Decimal) {
                appendAnsi(out, formatCurrency(value.number, regional));
            } else {
                appendAnsi(out, formatFloatGeneral(value.number, regional));
            }
            return;
        case HeldValue::Kind::Utf8Text:
            if (dateOrTime) {
                appendDateTimeText(out, kind, QString::fromUtf8(value.bytes), regional);
            } else {
                appendAnsi(out, value.bytes);
            }
            return;
        case HeldValue::Kind::Utf16Text:
            if (dateOrTime) {
                appendDateTimeText(out, kind, value.text.toString(), regional);
            } else {
                appendAnsi(out, value.text);
            }
            return;
        case HeldValue::Kind::Bytes:
            out.append(value.bytes);
            return;
        case HeldValue::Kind::NullText:
        case HeldValue::Kind::NullBytes:
        case HeldValue::Kind::Null:
            return;
    }
}

}  // namespace kelvara
