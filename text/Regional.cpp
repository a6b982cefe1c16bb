#include "text/Regional.h"

#include <QList>

#include "text/ValueText.h"

namespace kelvara {

namespace {

// One piece of a locale's date or time format: a run of one field letter, or literal text.
struct FormatToken {
    QChar letter;  // null for literal text
    qsizetype count = 0;
    QString literal;
};

bool isFieldLetter(QChar c) {
    // "B" is the day period ("上午", "下午") that the Chinese formats put where AM and PM stand.
    return QStringView(u"dMyhHmsztAaB").contains(c);
}

QList<FormatToken> tokenize(const QString& format) {
    QList<FormatToken> tokens;
    const auto appendLiteral = [&tokens](QStringView text) {
        if (tokens.isEmpty() || !tokens.back().letter.isNull()) tokens.append(FormatToken{});
        tokens.back().literal += text;
    };
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format[i];
        if (c == u'\'') {
            // Quoted text is literal; "''" alone is a quote.
            const qsizetype close = format.indexOf(u'\'', i + 1);
            const qsizetype end = close < 0 ? format.size() : close;
            appendLiteral(close == i + 1 ? QStringView(u"'")
                                         : QStringView(format).sliced(i + 1, end - i - 1));
            i = end + 1;
        } else if (isFieldLetter(c)) {
            qsizetype count = 1;
            while (i + count < format.size() && format[i + count] == c) ++count;
            // "AP" and "ap" are one designator field.
            const bool pair = (c == u'A' || c == u'a') && i + count < format.size() &&
                              format[i + count].toUpper() == u'P';
            tokens.append(FormatToken{c, count, {}});
            i += count + (pair ? 1 : 0);
        } else {
            appendLiteral(QStringView(format).sliced(i, 1));
            ++i;
        }
    }
    return tokens;
}

// The separator between the fields at positions `from` and `to`: the one character between them,
// or the fallback when there is none or more than one.
QChar separatorBetween(const QList<FormatToken>& tokens, qsizetype from, qsizetype to,
                       QChar fallback) {
    if (from >= 0 && to == from + 2 && to < tokens.size() && tokens[from + 1].literal.size() == 1) {
        return tokens[from + 1].literal[0];
    }
    return fallback;
}

bool isDateField(const FormatToken& token) {
    // "ddd" and longer are day names, which the short date pattern does not hold.
    return token.letter == u'M' || token.letter == u'y' ||
           (token.letter == u'd' && token.count <= 2);
}

QString dateFieldPattern(const FormatToken& token) {
    if (token.letter == u'y') return QString(token.count == 2 ? 2 : 4, u'y');
    // Month names become month numbers: the pattern holds numbers only.
    return QString(token.count == 1 ? 1 : 2, token.letter);
}

void readShortDate(const QString& format, RegionalSettings& regional) {
    const QList<FormatToken> tokens = tokenize(format);
    QList<qsizetype> fields;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        if (isDateField(tokens[i])) fields.append(i);
    }
    regional.dateSeparator =
        fields.size() < 2 ? QChar(u'/') : separatorBetween(tokens, fields[0], fields[1], u'/');
    regional.shortDatePattern.clear();
    for (const qsizetype field : fields) {
        if (!regional.shortDatePattern.isEmpty()) regional.shortDatePattern += u'/';
        regional.shortDatePattern += dateFieldPattern(tokens[field]);
    }
}

void readLongTime(const QString& format, RegionalSettings& regional) {
    const QList<FormatToken> tokens = tokenize(format);
    qsizetype hour = -1;
    qsizetype designator = -1;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const QChar letter = tokens[i].letter;
        if (hour < 0 && (letter == u'h' || letter == u'H')) hour = i;
        if (designator < 0 && (letter == u'A' || letter == u'a' || letter == u'B')) designator = i;
    }
    // Adjacent literals are one token, so the field after the hour's separator is two on.
    regional.timeSeparator = separatorBetween(tokens, hour, hour + 2, u':');
    regional.hourLeadingZero = hour >= 0 && tokens[hour].count >= 2;
    // "H" is the 24-hour clock even with a designator.
    regional.twelveHourClock = hour >= 0 && designator >= 0 && tokens[hour].letter == u'h';
    regional.designatorBeforeTime = designator >= 0 && designator < hour;
}

}  // namespace

RegionalSettings RegionalSettings::fromSystem() { return fromLocale(QLocale::system()); }

RegionalSettings RegionalSettings::fromLocale(const QLocale& locale) {
    RegionalSettings regional;
    // The C locale is the absence of regional settings (no LANG on the machine); its "d MMM yyyy"
    // would put blanks between the date box's fields and into the work-order query.
    if (locale.language() == QLocale::C) {
        return regional;
    }
    readShortDate(locale.dateFormat(QLocale::ShortFormat), regional);
    readLongTime(locale.timeFormat(QLocale::LongFormat), regional);
    const QString decimal = locale.decimalPoint();
    regional.decimalSeparator = decimal.size() == 1 ? decimal[0] : QChar(u'.');
    regional.amDesignator = locale.amText();
    regional.pmDesignator = locale.pmText();
    return regional;
}

QString formatDateBoxDate(const QDate& date, const RegionalSettings& regional) {
    RegionalSettings boxForm = regional;
    boxForm.shortDatePattern = QStringLiteral("yyyy/MM/dd");
    return formatShortDate(date, boxForm);
}

QString invalidMaskInputMessage() {
    return QStringLiteral("Invalid input value.  Use escape key to abandon changes");
}

}  // namespace kelvara
