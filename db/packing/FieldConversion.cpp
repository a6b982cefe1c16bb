#include "db/packing/FieldConversion.h"

#include <QDateTime>
#include <cmath>

#include "text/CodePage.h"
#include "text/ValueText.h"
#include "util/Error.h"

namespace kelvara {

QVariant convertedForField(const FieldDef& def, const QVariant& value,
                           const QString& componentName) {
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
    const bool isText = value.typeId() == QMetaType::QString;
    const QString text = isText ? value.toString() : QString();
    const auto invalid = [&](const char* what) {
        return Error(componentName,
                     QStringLiteral("'%1' is not a valid %2").arg(text, QLatin1String(what)));
    };
    // A number typed as text: blanks alone clear the value, anything unreadable is refused.
    const auto parsedText = [&](auto parse, const char* what) -> QVariant {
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
    };
    switch (def.kind) {
        case FieldKind::Integer:
            if (value.typeId() == QMetaType::Double) {
                const double number = value.toDouble();
                if (!std::isfinite(number)) {
                    throw Error(componentName,
                                QStringLiteral("Invalid value for field '%1'").arg(def.name));
                }
                return QVariant(static_cast<qint64>(std::llround(number)));
            }
            if (isText) {
                return parsedText([](const QString& t, bool* ok) { return t.toLongLong(ok); },
                                  "integer value");
            }
            return QVariant(value.toLongLong());
        case FieldKind::Float:
        case FieldKind::Currency:
        case FieldKind::Decimal:
            if (isText) {
                return parsedText([](const QString& t, bool* ok) { return t.toDouble(ok); },
                                  "floating point value");
            }
            return QVariant(value.toDouble());
        case FieldKind::Boolean:
            if (isText) {
                const QString word = text.trimmed();
                if (word.compare(u"True", Qt::CaseInsensitive) == 0 || word == u"1") {
                    return QVariant(qint64(1));
                }
                if (word.compare(u"False", Qt::CaseInsensitive) == 0 || word == u"0") {
                    return QVariant(qint64(0));
                }
                if (word.isEmpty()) {
                    return {};
                }
                throw invalid("boolean value");
            }
            return QVariant(qint64(value.toDouble() != 0 ? 1 : 0));
        case FieldKind::DateTime:
        case FieldKind::Date:
        case FieldKind::Time: {
            if (!isText) {
                throw Error(componentName,
                            QStringLiteral("Invalid value for field '%1'").arg(def.name));
            }
            const QString trimmed = text.trimmed();
            if (trimmed.isEmpty()) {
                return {};
            }
            const bool valid = def.kind == FieldKind::Time
                                   ? QTime::fromString(trimmed, Qt::ISODate).isValid()
                                   : QDateTime::fromString(trimmed, Qt::ISODate).isValid() ||
                                         QDate::fromString(trimmed, Qt::ISODate).isValid();
            if (!valid) {
                throw invalid("date and time");
            }
            return QVariant(trimmed);
        }
        case FieldKind::Bytes:
            return value.typeId() == QMetaType::QByteArray ? value
                                                           : QVariant(value.toString().toUtf8());
        case FieldKind::Text:
        case FieldKind::Memo:
            if (value.typeId() == QMetaType::LongLong) {
                return QVariant(QString::number(value.toLongLong()));
            }
            if (value.typeId() == QMetaType::Double) {
                return QVariant(formatFloatGeneral(value.toDouble(), RegionalSettings{}));
            }
            if (value.typeId() == QMetaType::QByteArray) {
                return QVariant(fromAnsi(value.toByteArray()));
            }
            return QVariant(value.toString());
    }
    return value;
}

}  // namespace kelvara
