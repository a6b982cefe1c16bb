#include <gtest/gtest.h>

#include "batch/BatchMode.h"

namespace kelvara::test {
namespace {

TEST(DateBoxTextTest, TakesWhatTheBoxCouldHoldAndRefusesAMissingYearDigit) {
    struct Case {
        const char16_t* text;
        char16_t separator;
        DateBoxText expected;
    };
    const Case cases[] = {
        {u"2024/05/01", u'/', DateBoxText::Complete},
        {u"2024-05-01", u'-', DateBoxText::Complete},
        {u"2024/ 5/ 1", u'/', DateBoxText::Complete},  // optional digits left out: blanks ahead
        {u"2024/  /  ", u'/', DateBoxText::Complete},  // not tested as a calendar date
        {u"2024/99/00", u'/', DateBoxText::Complete},
        {u" 202/05/01", u'/', DateBoxText::RequiredDigitMissing},
        {u"    /05/01", u'/', DateBoxText::RequiredDigitMissing},
        {u"    /  /  ", u'/', DateBoxText::RequiredDigitMissing},
        {u"2024/5 /01", u'/', DateBoxText::NotHoldable},  // a blank after a digit
        {u"202 /05/01", u'/', DateBoxText::NotHoldable},
        {u"2024/05/1 ", u'/', DateBoxText::NotHoldable},
        {u"2024-05-01", u'/', DateBoxText::NotHoldable},  // not the regional separator
        {u"2024/05-01", u'/', DateBoxText::NotHoldable},
        {u"2024/5/1", u'/', DateBoxText::NotHoldable},
        {u"2024/05/011", u'/', DateBoxText::NotHoldable},
        {u"", u'/', DateBoxText::NotHoldable},
        {u"2024/ab/01", u'/', DateBoxText::NotHoldable},
        {u"２０２４/05/01", u'/', DateBoxText::NotHoldable},  // only ASCII digits go in
        {u"2024/_5/01", u'/', DateBoxText::NotHoldable},      // the box's blank shows, never reads
    };
    for (const Case& c : cases) {
        EXPECT_EQ(checkDateBoxText(QStringView(c.text), QChar(c.separator)), c.expected)
            << QString::fromUtf16(c.text).toStdString();
    }
}

}  // namespace
}  // namespace kelvara::test
