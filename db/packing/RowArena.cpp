#include "db/packing/RowArena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "util/HugePages.h"

namespace kelvara {

namespace {

constexpr qsizetype kFirstBlock = qsizetype(64) << 10;
constexpr qsizetype kLargestBlock = qsizetype(8) << 20;
constexpr qsizetype kAlignment = 2;  // for the UTF-16 text in rows
// Below this a block's first writes cost too little to hand to a thread.
constexpr qsizetype kSmallestBlockMadeReady = qsizetype(2) << 20;
constexpr qsizetype kPage = qsizetype(4) << 10;

}  // namespace

RowArena::~RowArena() { clear(); }

RowArena::Block RowArena::mapBlock(qsizetype size) {
    void* data = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) throw std::bad_alloc();
    adviseHugePages(static_cast<char*>(data), size);
    return {static_cast<char*>(data), size};
}

RowArena::Block RowArena::mapWrittenBlock(qsizetype size) {
    const Block block = mapBlock(size);
    for (qsizetype at = 0; at < size; at += kPage) {
        static_cast<volatile char*>(block.data)[at] = 0;
    }
    return block;
}

RowArena::Block RowArena::takeBlock(qsizetype size) {
    if (nextBlock_.valid()) {
        try {
            const Block ready = nextBlock_.get();
            if (ready.size >= size) return ready;
            ::munmap(ready.data, static_cast<size_t>(ready.size));
        } catch (const std::bad_alloc&) {
            // The block made ready ahead may have been larger than the one asked for now: the
            // memory left decides, as it does for a block mapped when needed.
        }
    }
    return mapBlock(size);
}

void RowArena::prepareNextBlock() {
    // The size allocate() will ask for once the current block is full.
    const qsizetype size =
        std::clamp(held_ + blocks_.back().size - used_, kFirstBlock, kLargestBlock);
    if (size < kSmallestBlockMadeReady) return;
    try {
        nextBlock_ = std::async(std::launch::async, mapWrittenBlock, size);
    } catch (const std::system_error&) {
        // No thread to be had: the next block is mapped when it is needed, as small ones are.
    }
}

void RowArena::dropNextBlock() {
    if (!nextBlock_.valid()) return;
    try {
        const Block ready = nextBlock_.get();
        ::munmap(ready.data, static_cast<size_t>(ready.size));
    } catch (const std::bad_alloc&) {
        // It was never mapped: nothing to give back.
    }
}

char* RowArena::allocate(qsizetype size) {
    const qsizetype aligned = (size + kAlignment - 1) / kAlignment * kAlignment;
    if (blocks_.empty() || blocks_.back().size - used_ < aligned) {
        // Each block as large as all before it, so that the blocks stay few.
        blocks_.push_back(
            takeBlock(std::max(aligned, std::clamp(held_, kFirstBlock, kLargestBlock))));
        used_ = 0;
        prepareNextBlock();
    }
    char* room = blocks_.back().data + used_;
    used_ += aligned;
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
    garbage_ += size - packed.size();
}

void RowArena::clear() {
    dropNextBlock();
    for (const Block& block : blocks_) ::munmap(block.data, static_cast<size_t>(block.size));
    blocks_.clear();
    used_ = held_ = garbage_ = 0;
}

void RowArena::compactIfWasteful(QList<HeldRow>& rows) {
    if (garbage_ <= held_ / 2 || garbage_ < kFirstBlock) return;
    RowArena fresh;
    for (HeldRow& row : rows) {
        if (!row.isEmpty()) row = fresh.keep(row);  // an empty one is a new row not yet posted
    }
    swap(fresh);
}

void RowArena::swap(RowArena& other) noexcept {
    std::swap(blocks_, other.blocks_);
    std::swap(nextBlock_, other.nextBlock_);
    std::swap(used_, other.used_);
    std::swap(held_, other.held_);
    std::swap(garbage_, other.garbage_);
}

}  // namespace kelvara
