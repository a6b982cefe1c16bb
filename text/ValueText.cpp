/*
 * Turns doubles, scaled integers, dates and times into text under a RegionalSettings, and reads a
 * regional float back. The number formatters end in decimalText, which strips trailing fractional
 * zeros, turns "-0" into "0" and puts in the regional separator. formatShortDate walks its pattern
 * one letter run at a time. formatDateTime adds formatLongTime's text only when the time is not
 * midnight.
 */
#include "text/ValueText.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvara {

namespace {

// NaN and infinities skip the digit work and come back without any regional separator.
QString nonFiniteText(double value) {
    if (std::isnan(value)) return QStringLiteral("NAN");
    return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
}

// Plain ASCII decimal text ("-", digits, "." and digits) without trailing zeros after the point,
// without a point that has no digits after it, and with the regional separator.
QString decimalText(std::string text, QChar decimalSeparator) {
    // Only a text with a point may lose zeros, or "100" would become "1".
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    // A negative value that rounds to zero is zero.
    if (text == "-0") text = "0";
    QString result = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    result.replace(u'.', decimalSeparator);
    return result;
}

// rightJustified pads but never cuts, so 2024 at width 2 stays "2024".
QString zeroPadded(int value, int width) {
    return QString::number(value).rightJustified(width, u'0');
}

}  // namespace

// At most 15 significant digits: to_chars writes the magnitude with 14 decimals in scientific
// form. The exponent then picks plain notation (from -4 to 14) or mantissa "E" exponent.
QString formatFloatGeneral(double value, const RegionalSettings& regional) {
    if (!std::isfinite(value)) return nonFiniteText(value);

    // to_chars rounds the exact binary value and ignores the C locale.
    std::array<char, 32> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::abs(value),
                                   std::chars_format::scientific, 14)
                         .ptr;
    const std::string_view scientific(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    const std::size_t e = scientific.find('e');
    // The mantissa without its point: "1.23450000000000e+02" gives "123450000000000", trimmed to
    // "12345".
    std::string digits = std::string(1, scientific[0]) + std::string(scientific.substr(2, e - 2));
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    // Zero, -0.0 too, ends here before the sign or exponent is used.
    if (digits == "0") return QStringLiteral("0");

    // Skips a "+", which from_chars does not accept; a "-" is left for from_chars to read as the
    // sign.
    const std::string_view exponentText = scientific.substr(e + (scientific[e + 1] == '+' ? 2 : 1));
    int exponent = 0;
    std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
    const std::string sign = value < 0 ? "-" : "";

    if (exponent >= -4 && exponent < 15) {
        std::string plain;
        if (exponent < 0) {
            // 1.5e-3 has digits "15" and exponent -3, giving "0.0015".
            plain = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
        } else {
            const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
            // 1.2e3 ("12", exponent 3) is padded to "1200", then "1200." loses its bare point in
            // decimalText.
            if (digits.size() < integerDigits) digits.append(integerDigits - digits.size(), '0');
            plain = digits.substr(0, integerDigits) + "." + digits.substr(integerDigits);
        }
        return decimalText(sign + plain, regional.decimalSeparator);
    }
    // Outside that range 1.5e20 gives "1.5E20" and 1e-5 gives "1E-5".
    QString result = QString::fromLatin1(sign + digits.substr(0, 1));
    if (digits.size() > 1)
        result += regional.decimalSeparator + QString::fromLatin1(digits.substr(1));
    return result + u'E' + QString::number(exponent);
}

// Takes only the regional form: with a comma separator "1,5" reads as 1.5 but "1.5" is refused.
// The text is then read with the period.
bool readRegionalFloat(const QString& text, const RegionalSettings& regional, double* value) {
    QString number = text.trimmed();
    if (regional.decimalSeparator != u'.') {
        // A period there is no decimal separator of this form.
        if (number.contains(u'.')) return false;
        number.replace(regional.decimalSeparator, u'.');
    }
    bool ok = false;
    *value = number.toDouble(&ok);
    return ok;
}

// Puts the point scale digits from the right and pads short magnitudes with zeros. -5 at scale 3
// becomes "0.005", then "-0.005"; 1200 at scale 2 becomes "12.00", then "12".
QString formatScaled(qint64 unscaled, int scale, const RegionalSettings& regional) {
    // The magnitude in unsigned arithmetic, where the most negative value has one.
    const std::uint64_t magnitude = unscaled < 0 ? 0u - static_cast<std::uint64_t>(unscaled)
                                                 : static_cast<std::uint64_t>(unscaled);
    std::string text = std::to_string(magnitude);
    if (scale > 0) {
        const auto decimals = static_cast<std::size_t>(scale);
        if (text.size() <= decimals) text.insert(0, decimals + 1 - text.size(), '0');
        text.insert(text.size() - decimals, 1, '.');
    }
    return decimalText(unscaled < 0 ? "-" + text : text, regional.decimalSeparator);
}

// Rounds to four decimals, then trims: 2.50004 gives "2.5", and -0.00001 gives "-0.0000", which
// becomes "0".
QString formatCurrency(double value, const RegionalSettings& regional) {
    if (!std::isfinite(value)) return nonFiniteText(value);
    // The largest double has 309 integer digits.
    std::array<char, 330> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                   std::chars_format::fixed, 4)
                         .ptr;
    return decimalText(std::string(buffer.data(), end), regional.decimalSeparator);
}

// Each run of one letter is one field. A run of one "d" or "M" gives width 1 and a longer run
// gives 2. "y" gives two digits for runs up to two and four after that, and "/" becomes the
// regional separator.
QString formatShortDate(const QDate& date, const RegionalSettings& regional) {
    const QString& pattern = regional.shortDatePattern;
    QString result;
    for (qsizetype i = 0; i < pattern.size();) {
        const QChar letter = pattern[i];
        qsizetype count = 1;
        while (i + count < pattern.size() && pattern[i + count] == letter) ++count;
        const int width = count == 1 ? 1 : 2;
        if (letter == u'd') {
            result += zeroPadded(date.day(), width);
        } else if (letter == u'M') {
            result += zeroPadded(date.month(), width);
        } else if (letter == u'y') {
            result += count <= 2 ? zeroPadded(date.year() % 100, 2) : zeroPadded(date.year(), 4);
        } else {
            const QChar literal = letter == u'/' ? regional.dateSeparator : letter;
            result += QString(count, literal);
        }
        i += count;
    }
    return result;
}

QString formatLongTime(const QTime& time, const RegionalSettings& regional) {
    int hour = time.hour();
    // Hours 0 and 12 show as 12 and 13 as 1, while the designator is chosen from the 24-hour
    // value.
    if (regional.twelveHourClock) hour = hour % 12 == 0 ? 12 : hour % 12;
    const QString text = zeroPadded(hour, regional.hourLeadingZero ? 2 : 1) +
                         regional.timeSeparator + zeroPadded(time.minute(), 2) +
                         regional.timeSeparator + zeroPadded(time.second(), 2);
    if (!regional.twelveHourClock) return text;
    const QString& designator = time.hour() < 12 ? regional.amDesignator : regional.pmDesignator;
    return regional.designatorBeforeTime ? designator + u' ' + text : text + u' ' + designator;
}

QString formatDateTime(const QDateTime& value, const RegionalSettings& regional) {
    const QTime time = value.time();
    QString text = formatShortDate(value.date(), regional);
    // Midnight gives the date alone.
    if (time.hour() != 0 || time.minute() != 0 || time.second() != 0) {
        text += u' ' + formatLongTime(time, regional);
    }
    return text;
}

}  // namespace kelvara
