#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <QDate>
#include <QDateTime>

#include "util/Clock.h"

namespace kelvara {
namespace {

// The day read without converting every reading is the day of now(), also where the local date
// is another than here: a day ahead of UTC, a day behind, and a zone that keeps summer time.
TEST(SystemClock, DayOfMonthIsTheLocalDayOfNow) {
    const QByteArray saved = qgetenv("TZ");
    for (const char* zone : {"UTC", "Pacific/Kiritimati", "Etc/GMT+12", "Europe/Berlin"}) {
        SCOPED_TRACE(zone);
        qputenv("TZ", zone);
        tzset();
        const SystemClock clock;
        const int day = clock.dayOfMonth();
        EXPECT_EQ(day, QDateTime::currentDateTime().date().day());
        EXPECT_EQ(clock.dayOfMonth(), day) << "read again from what it worked out";
    }
    if (saved.isNull()) {
        qunsetenv("TZ");
    } else {
        qputenv("TZ", saved);
    }
    tzset();
}

}  // namespace
}  // namespace kelvara
