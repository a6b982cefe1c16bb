#pragma once

#include <QChar>
#include <QDate>
#include <QLocale>
#include <QString>

namespace kelvara {

// The operator's regional settings, read from the system locale in one place (fromSystem) and
// handed to whatever turns dates and numbers into text, so tests can set them.
struct RegionalSettings {
    QChar dateSeparator = u'/';
    QChar timeSeparator = u':';
    QChar decimalSeparator = u'.';
    // Letters d, dd, M, MM, yy, yyyy; "/" stands for dateSeparator.
    QString shortDatePattern = QStringLiteral("yyyy/MM/dd");
    // Long time: hour, minutes and seconds joined by timeSeparator.
    bool hourLeadingZero = true;
    bool twelveHourClock = false;
    bool designatorBeforeTime = false;
    QString amDesignator = QStringLiteral("AM");
    QString pmDesignator = QStringLiteral("PM");

    static RegionalSettings fromSystem();
    static RegionalSettings fromLocale(const QLocale& locale);
};

// The date box form "YYYY/MM/DD", the "/" being the regional date separator.
QString formatDateBoxDate(const QDate& date, const RegionalSettings& regional);

// The date box's refusal of a text left with a required digit missing, shared by the window's box
// and the batch mode's --date.
QString invalidMaskInputMessage();

}  // namespace kelvara
