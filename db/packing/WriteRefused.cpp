/*
 * Derives the messages of refused writes. refusedFor keeps the reason and names the row.
 * stepStopped reports how far a step came, as a plain Error.
 */
#include "db/packing/WriteRefused.h"

namespace kelvara {

WriteRefused refusedFor(const WriteRefused& refused, const QString& row) {
    return WriteRefused(refused.reason(), refused.message() + QStringLiteral(" (") + row + u')');
}

// E.g. doneRows 3 and done "deleted" give "<message>. This step stored the 3 rows deleted before
// it and nothing after them". The reason is not kept in the Error this returns.
Error stepStopped(const WriteRefused& refused, qint64 doneRows, QStringView done) {
    const QString sofar =
        doneRows == 0
            ? QStringLiteral("Nothing of this step was stored")
            : QStringLiteral("This step stored the %1 %2 %3 before it and nothing after them")
                  .arg(doneRows)
                  .arg(doneRows == 1 ? QStringLiteral("row") : QStringLiteral("rows"), done);
    return Error(refused.message() + QStringLiteral(". ") + sofar);
}

}  // namespace kelvara
