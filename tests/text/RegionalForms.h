/*
 * Builders of regional settings for tests, each changing the defaults in one named way.
 */
#pragma once

#include "text/Regional.h"

namespace kelvara::test {

// Regional settings that differ from the default ones in a stated way.
inline RegionalSettings commaDecimal() {
    RegionalSettings regional;
    regional.decimalSeparator = u',';
    return regional;
}

// A 12-hour clock with an unpadded hour and the designators 上午 and 下午, placed before or after the
// time as asked.
inline RegionalSettings twelveHour(bool designatorBefore) {
    RegionalSettings regional;
    regional.hourLeadingZero = false;
    regional.twelveHourClock = true;
    regional.designatorBeforeTime = designatorBefore;
    regional.amDesignator = u"上午"_qs;
    regional.pmDesignator = u"下午"_qs;
    return regional;
}

// A 24-hour clock with an unpadded hour and the given separator.
inline RegionalSettings noLeadingZero(char16_t timeSeparator) {
    RegionalSettings regional;
    regional.hourLeadingZero = false;
    regional.timeSeparator = timeSeparator;
    return regional;
}

}  // namespace kelvara::test
