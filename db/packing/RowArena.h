#pragma once

#include <QByteArrayView>
#include <QList>
#include <future>
#include <vector>

#include "db/packing/HeldRow.h"

namespace kelvara {

// The memory the held rows of a packing table live in: large blocks, advised to take huge
// pages, since a table of a hundred thousand rows read into blocks of its own per row takes a
// page fault every few rows. Once blocks are that large, the next one is mapped and its pages
// written once on a thread of its own while rows fill the current one: the kernel zeroes a fresh
// page at its first write, which would otherwise cost the rows as much as packing them. A row's
// bytes stay where they were put until clear() or compact(); a row replaced or removed leaves its
// bytes behind as garbage until then.
class RowArena {
public:
    RowArena() = default;
    ~RowArena();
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
    struct Block {
        char* data;
        qsizetype size;
    };
    static Block mapBlock(qsizetype size);
    static Block mapWrittenBlock(qsizetype size);
    Block takeBlock(qsizetype size);
    void prepareNextBlock();
    void dropNextBlock();

    std::vector<Block> blocks_;
    std::future<Block> nextBlock_;  // being made ready, when valid
    qsizetype used_ = 0;            // of the last block
    qsizetype held_ = 0;            // bytes handed out, garbage included
    qsizetype garbage_ = 0;
};

}  // namespace kelvara
