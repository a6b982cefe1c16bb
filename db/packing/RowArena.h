#pragma once

#include <QByteArrayView>
#include <QList>
#include <memory>
#include <vector>

#include "db/packing/HeldRow.h"

namespace kelvara {

// The memory the held rows of a packing table live in: rows packed one after the other into
// blocks that grow with what the arena holds, since a table of a hundred thousand rows in an
// allocation of its own per row costs far more. A row's bytes stay where they were put until
// clear() or compactIfWasteful(); a row replaced or removed leaves its bytes behind as garbage
// until then.
class RowArena {
public:
    RowArena() = default;
    RowArena(const RowArena&) = delete;
    RowArena& operator=(const RowArena&) = delete;

    // Room for size bytes, at an even address; the row over it is made by RowBuilder.
    char* allocate(qsizetype size);
    // A held copy of a packed row.
    HeldRow keep(QByteArrayView packed);
    // The row holds the packed row instead, over its own bytes when they fit.
    void replace(HeldRow& row, QByteArrayView packed);
    // A held row is no longer used.
    void discard(const HeldRow& row) { garbage_ += row.size(); }
    void clear();
    void swap(RowArena& other) noexcept;
    // Moves the rows into fresh blocks when more than half of what the arena holds is garbage;
    // every row of the arena must be in rows, and none may be held elsewhere.
    void compactIfWasteful(QList<HeldRow>& rows);

private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    qsizetype lastBlockSize_ = 0;
    qsizetype used_ = 0;  // of the last block
    qsizetype held_ = 0;  // bytes handed out, garbage included
    qsizetype garbage_ = 0;
};

}  // namespace kelvara
