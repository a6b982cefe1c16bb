#include <gtest/gtest.h>

#include "text/Regional.h"
#include "text/ValueText.h"

namespace kelvara {
namespace {

struct LocaleCase {
    const char* locale;
    char16_t dateSeparator;
    const char16_t* shortDatePattern;
    char16_t timeSeparator;
    char16_t decimalSeparator;
    bool hourLeadingZero;
    bool twelveHourClock;
    bool designatorBeforeTime;
};

// What Qt's locale data says for these locales; multi-character separators fall back.
TEST(RegionalSettings, ReadFromALocalesFormats) {
    const LocaleCase cases[] = {
        // "yyyy/M/d", "Bh:mm:ss [t]": the day period stands before the hour.
        {"zh_TW", u'/', u"yyyy/M/d", u':', u'.', false, true, true},
        // "M/d/yy", "h:mm:ss AP t".
        {"en_US", u'/', u"M/d/yy", u':', u'.', false, true, false},
        // "dd.MM.yy", "HH:mm:ss t".
        {"de_DE", u'.', u"dd/MM/yy", u':', u',', true, false, false},
        // "yyyy-MM-dd".
        {"sv_SE", u'-', u"yyyy/MM/dd", u':', u',', true, false, false},
        // "d.M.yyyy", "H.mm.ss t".
        {"fi_FI", u'.', u"d/M/yyyy", u'.', u',', false, false, false},
        // "yy. M. d.", "AP h시 m분 s초 t".
        {"ko_KR", u'/', u"yy/M/d", u':', u'.', false, true, true},
        // "d.MM.yy 'г'.", "H:mm:ss 'ч'. t": quoted text is no field.
        {"bg_BG", u'.', u"d/MM/yy", u':', u',', false, false, false},
        // No regional settings at all: the defaults, not the C locale's "d MMM yyyy".
        {"C", u'/', u"yyyy/MM/dd", u':', u'.', true, false, false},
    };
    for (const LocaleCase& c : cases) {
        SCOPED_TRACE(c.locale);
        const RegionalSettings regional = RegionalSettings::fromLocale(QLocale(c.locale));
        EXPECT_EQ(regional.dateSeparator, QChar(c.dateSeparator));
        EXPECT_EQ(regional.shortDatePattern, QString::fromUtf16(c.shortDatePattern));
        EXPECT_EQ(regional.timeSeparator, QChar(c.timeSeparator));
        EXPECT_EQ(regional.decimalSeparator, QChar(c.decimalSeparator));
        EXPECT_EQ(regional.hourLeadingZero, c.hourLeadingZero);
        EXPECT_EQ(regional.twelveHourClock, c.twelveHourClock);
        EXPECT_EQ(regional.designatorBeforeTime, c.designatorBeforeTime);
    }
}

TEST(RegionalSettings, TextsOfALocaleComeOutInItsForms) {
    const RegionalSettings taiwan = RegionalSettings::fromLocale(QLocale("zh_TW"));
    EXPECT_EQ(taiwan.amDesignator, u"上午"_qs);
    EXPECT_EQ(taiwan.pmDesignator, u"下午"_qs);
    EXPECT_EQ(formatDateTime(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)), taiwan),
              u"2024/3/5 下午 2:07:09"_qs);

    const RegionalSettings german = RegionalSettings::fromLocale(QLocale("de_DE"));
    EXPECT_EQ(formatFloatGeneral(1234.5, german), u"1234,5"_qs);
    EXPECT_EQ(formatDateTime(QDateTime(QDate(2024, 3, 5), QTime(9, 7, 9)), german),
              u"05.03.24 09:07:09"_qs);
}

}  // namespace
}  // namespace kelvara
