#pragma once

#include <QDateTime>

#include "util/Clock.h"

namespace kelvara::test {

// A clock that stands at one moment, for tests that depend on the day or the time.
class FixedClock final : public Clock {
public:
    explicit FixedClock(QDateTime at) : at_(std::move(at)) {}
    QDateTime now() const override { return at_; }

private:
    QDateTime at_;
};

}  // namespace kelvara::test
