/*
 * Hands out storage for packed rows from anonymous memory-mapped blocks, carving each block front
 * to back and never returning single allocations. A row kept with keep() is copied in. replace()
 * rewrites it in place when it does not grow and counts the freed tail as garbage.
 * compactIfWasteful() copies the live rows into a fresh arena once garbage dominates. clear() and
 * the destructor unmap every block, so row pointers die with the arena.
 */
#include "db/RowArena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "text/HugePages.h"

namespace kelvara {

namespace {

constexpr qsizetype kFirstBlock = qsizetype(64) << 10;
constexpr qsizetype kLargestBlock = qsizetype(16) << 20;
constexpr qsizetype kAlignment = 2;  // for the UTF-16 text in rows

}  // namespace

RowArena::~RowArena() { clear(); }

char* RowArena::allocate(qsizetype size) {
    // Rounds up to even so that UTF-16 text keeps its alignment, e.g. size 5 takes 6 bytes.
    const qsizetype aligned = (size + kAlignment - 1) / kAlignment * kAlignment;
    if (blocks_.empty() || blocks_.back().size - used_ < aligned) {
        // Each block as large as all before it, so that the blocks stay few.
        const qsizetype blockSize =
            std::max(aligned, std::clamp(held_, kFirstBlock, kLargestBlock));
        void* data = ::mmap(nullptr, static_cast<size_t>(blockSize), PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (data == MAP_FAILED) throw std::bad_alloc();
        blocks_.push_back({static_cast<char*>(data), blockSize});
        adviseHugePages(blocks_.back().data, blockSize);
        used_ = 0;
    }
    char* room = blocks_.back().data + used_;
    used_ += aligned;
    // Counts the requested size, not the aligned one, and only grows until clear(), so garbage is
    // measured against every byte ever kept.
    held_ += size;
    return room;
}

HeldRow RowArena::keep(QByteArrayView packed) {
    char* data = allocate(packed.size());
    std::memcpy(data, packed.constData(), static_cast<size_t>(packed.size()));
    return HeldRow(data);
}

void RowArena::replace(HeldRow& row, QByteArrayView packed) {
    const qsizetype size = row.size();
    if (packed.size() > size) {
        discard(row);
        row = keep(packed);
        return;
    }
    // The row's bytes are this arena's own, held by no one else.
    std::memmove(const_cast<char*>(row.constData()), packed.constData(),
                 static_cast<size_t>(packed.size()));
    // A shorter row leaves its tail unused in the block; only the length difference is counted.
    garbage_ += size - packed.size();
}

void RowArena::clear() {
    for (const Block& block : blocks_) ::munmap(block.data, static_cast<size_t>(block.size));
    blocks_.clear();
    used_ = held_ = garbage_ = 0;
}

void RowArena::compactIfWasteful(QList<HeldRow>& rows) {
    // Compacts only when garbage exceeds half of held and is at least 64 KiB: 600 KiB waste over 1
    // MiB held compacts, 40 KiB does not.
    if (garbage_ <= held_ / 2 || garbage_ < kFirstBlock) return;
    RowArena fresh;
    for (HeldRow& row : rows) {
        if (!row.isEmpty()) row = fresh.keep(row);  // an empty one is a new row not yet posted
    }
    // After the swap, fresh holds the old blocks and its destructor unmaps them on return.
    swap(fresh);
}

void RowArena::swap(RowArena& other) noexcept {
    std::swap(blocks_, other.blocks_);
    std::swap(used_, other.used_);
    std::swap(held_, other.held_);
    std::swap(garbage_, other.garbage_);
}

}  // namespace kelvara
