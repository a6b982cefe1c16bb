#pragma once

#include <QString>
#include <QStringView>
#include <utility>

#include "util/Error.h"

namespace kelvara {

// A write refused because of another program, not of the step's own rows: a row it no longer
// holds as it was read, or its write lock held past the busy timeout. A step that stops on one
// says how far it came (stepStopped).
class WriteRefused : public Error {
public:
    enum class Reason {
        RowNotAsHeld,  // rowNotLocatedMessage()
        Locked,        // another program held the write lock
    };
    WriteRefused(Reason reason, QString message) : Error(std::move(message)), reason_(reason) {}
    Reason reason() const { return reason_; }

private:
    Reason reason_;
};

// The refusal with the row it was refused for named after its message ("YOBIDASHI_CODE 100003",
// "row 5 of order").
WriteRefused refusedFor(const WriteRefused& refused, const QString& row);

// The message of a step that stopped on refused, after doneRows rows it stored ("written",
// "deleted" says how): those stay, nothing after them was stored.
Error stepStopped(const WriteRefused& refused, qint64 doneRows, QStringView done);

}  // namespace kelvara
