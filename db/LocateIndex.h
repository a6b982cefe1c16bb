#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QList>

#include "db/HeldRow.h"

namespace kelvara {

// Locate's indexes over the held rows: for a column, each integral value and the first row, in
// table order, that holds it. A column's index is built at its first locate and kept up to date
// by the posts after it.
class LocateIndex {
public:
    // The first row whose column holds value, or -1.
    int find(int column, qint64 value, const QList<HeldRow>& rows);
    // The row's values changed from before to after (an empty one for a new row).
    void rowChanged(int row, QByteArrayView before, QByteArrayView after);
    // Rows moved or went away: every index is built anew when next needed.
    void clear() { byColumn_.clear(); }

private:
    QHash<int, QHash<qint64, int>> byColumn_;
};

}  // namespace kelvara
