/*
 * Converts a value set into a field to the stored form of the field's kind. Null stays null, and a
 * value already of its column's type is returned unchanged. Anything else is wrapped in a
 * Conversion and passed to the helper for the kind. Integers and booleans come out as qint64;
 * float, currency and decimal as double; dates and times as ISO text. Text that cannot be read is
 * refused with an Error carrying the component's name.
 */
#include "db/packing/FieldConversion.h"

#include <QDateTime>
#include <cmath>

#include "text/CodePage.h"
#include "text/ValueText.h"
#include "util/Error.h"

namespace kelvara {

namespace {

// One value on its way into one field, and the errors it may be refused with.
struct Conversion {
    const FieldDef& def;
    const QVariant& value;
    const QString& componentName;
    // Members are initialised in declaration order, so isText and text can already read value;
    // text stays empty for values that are not strings.
    bool isText = value.typeId() == QMetaType::QString;
    QString text = isText ? value.toString() : QString();

    // Quotes the text untrimmed: "12a" refused as an integer reads "'12a' is not a valid integer
    // value".
    Error invalid(const char* what) const {
        return Error(componentName,
                     QStringLiteral("'%1' is not a valid %2").arg(text, QLatin1String(what)));
    }
    Error invalidForField() const {
        return Error(componentName, QStringLiteral("Invalid value for field '%1'").arg(def.name));
    }
    // A number typed as text: blanks alone clear the value, anything unreadable is refused.
    template <typename Parse>
    QVariant parsedText(Parse parse, const char* what) const {
        const QString trimmed = text.trimmed();
        if (trimmed.isEmpty()) {
            return {};
        }
        bool ok = false;
        const auto number = parse(trimmed, &ok);
        if (!ok) {
            throw invalid(what);
        }
        return QVariant(number);
    }
};

QVariant toInteger(const Conversion& c) {
    if (c.value.typeId() == QMetaType::Double) {
        const double number = c.value.toDouble();
        if (!std::isfinite(number)) {
            throw c.invalidForField();
        }
        // llround rounds halves away from zero: 2.5 becomes 3 and -2.5 becomes -3.
        return QVariant(static_cast<qint64>(std::llround(number)));
    }
    if (c.isText) {
        return c.parsedText([](const QString& t, bool* ok) { return t.toLongLong(ok); },
                            "integer value");
    }
    return QVariant(c.value.toLongLong());
}

// Currency and Decimal columns also land here, so they hold doubles.
QVariant toFloat(const Conversion& c) {
    if (c.isText) {
        return c.parsedText([](const QString& t, bool* ok) { return t.toDouble(ok); },
                            "floating point value");
    }
    return QVariant(c.value.toDouble());
}

QVariant toBoolean(const Conversion& c) {
    if (!c.isText) {
        // Any non-zero number is true: 0.5 gives 1, 0 gives 0.
        return QVariant(qint64(c.value.toDouble() != 0 ? 1 : 0));
    }
    const QString word = c.text.trimmed();
    // The words compare without case, so "TRUE" gives 1, while "yes" or "2" reaches the throw
    // below.
    if (word.compare(u"True", Qt::CaseInsensitive) == 0 || word == u"1") {
        return QVariant(qint64(1));
    }
    if (word.compare(u"False", Qt::CaseInsensitive) == 0 || word == u"0") {
        return QVariant(qint64(0));
    }
    if (word.isEmpty()) {
        return {};
    }
    throw c.invalid("boolean value");
}

// Dates and times are stored as the ISO text typed.
QVariant toDateOrTime(const Conversion& c) {
    // Only text can be checked as ISO, so a QDate or QDateTime variant is refused.
    if (!c.isText) {
        throw c.invalidForField();
    }
    const QString trimmed = c.text.trimmed();
    if (trimmed.isEmpty()) {
        return {};
    }
    // Time columns accept a time only; Date and DateTime columns accept either a full date and
    // time or a date alone.
    const bool valid = c.def.kind == FieldKind::Time
                           ? QTime::fromString(trimmed, Qt::ISODate).isValid()
                           : QDateTime::fromString(trimmed, Qt::ISODate).isValid() ||
                                 QDate::fromString(trimmed, Qt::ISODate).isValid();
    if (!valid) {
        throw c.invalid("date and time");
    }
    // The trimmed text is stored, not a parsed value.
    return QVariant(trimmed);
}

QVariant toBytes(const Conversion& c) {
    return c.value.typeId() == QMetaType::QByteArray ? c.value
                                                     : QVariant(c.value.toString().toUtf8());
}

QVariant toText(const Conversion& c) {
    // Strings never reach this switch, since convertedForField returned them early.
    switch (c.value.typeId()) {
        case QMetaType::LongLong:
            return QVariant(QString::number(c.value.toLongLong()));
        case QMetaType::Double:
            return QVariant(formatFloatGeneral(c.value.toDouble(), RegionalSettings{}));
        case QMetaType::QByteArray:
            // Bytes are read as code-page text through fromAnsi, not as UTF-8.
            return QVariant(fromAnsi(c.value.toByteArray()));
        default:
            return QVariant(c.value.toString());
    }
}

}  // namespace

QVariant convertedForField(const FieldDef& def, const QVariant& value,
                           const QString& componentName) {
    // Checked first, so a null is never refused, whatever the field's kind.
    if (value.isNull()) {
        return {};
    }
    // The common cases, a value already of its column's type, need no conversion.
    const int type = value.typeId();
    if ((def.kind == FieldKind::Integer && type == QMetaType::LongLong) ||
        ((def.kind == FieldKind::Text || def.kind == FieldKind::Memo) &&
         type == QMetaType::QString) ||
        (def.kind == FieldKind::Float && type == QMetaType::Double)) {
        return value;
    }
    const Conversion conversion{def, value, componentName};
    switch (def.kind) {
        case FieldKind::Integer:
            return toInteger(conversion);
        case FieldKind::Float:
        case FieldKind::Currency:
        case FieldKind::Decimal:
            return toFloat(conversion);
        case FieldKind::Boolean:
            return toBoolean(conversion);
        case FieldKind::DateTime:
        case FieldKind::Date:
        case FieldKind::Time:
            return toDateOrTime(conversion);
        case FieldKind::Bytes:
            return toBytes(conversion);
        case FieldKind::Text:
        case FieldKind::Memo:
            return toText(conversion);
    }
    // Reached only for a kind value outside the enumerators.
    return value;
}

}  // namespace kelvara
