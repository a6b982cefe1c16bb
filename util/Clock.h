#pragma once

#include <time.h>

#include <QDateTime>

namespace kelvara {

// Milliseconds of the clock the kernel keeps at its tick, which never goes back: a few
// milliseconds coarse, and cheap enough to read around every call of a loop over rows.
inline qint64 coarseMonotonicMilliseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The local clock, behind an interface so that tests can set the time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // The day of the month of now(), 1 to 31.
    virtual int dayOfMonth() const { return now().date().day(); }
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }

    // Read for every work order: the local day is worked out once for the span of seconds it
    // covers, instead of converting each reading to local time.
    int dayOfMonth() const override {
        timespec reading;
        clock_gettime(CLOCK_REALTIME, &reading);
        if (reading.tv_sec < dayStart_ || reading.tv_sec >= dayEnd_) {
            tm local;
            localtime_r(&reading.tv_sec, &local);
            day_ = local.tm_mday;
            tm midnight{};
            midnight.tm_year = local.tm_year;
            midnight.tm_mon = local.tm_mon;
            midnight.tm_mday = local.tm_mday;
            midnight.tm_isdst = -1;
            tm nextMidnight = midnight;
            ++nextMidnight.tm_mday;
            dayStart_ = mktime(&midnight);
            dayEnd_ = mktime(&nextMidnight);
        }
        return day_;
    }

private:
    mutable time_t dayStart_ = 0;
    mutable time_t dayEnd_ = 0;
    mutable int day_ = 0;
};

}  // namespace kelvara
