#include "db/packing/RowArena.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kelvara {

namespace {

constexpr qsizetype kFirstBlock = qsizetype(64) << 10;
constexpr qsizetype kLargestBlock = qsizetype(8) << 20;
constexpr qsizetype kAlignment = 2;  // for the UTF-16 text in rows

}  // namespace

char* RowArena::allocate(qsizetype size) {
    const qsizetype aligned = (size + kAlignment - 1) / kAlignment * kAlignment;
    if (blocks_.empty() || lastBlockSize_ - used_ < aligned) {
        // Each block as large as all before it, so that the blocks stay few.
        lastBlockSize_ = std::max(aligned, std::clamp(held_, kFirstBlock, kLargestBlock));
        // Left uninitialised: rows are written over it.
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(size_t(lastBlockSize_)));
        used_ = 0;
    }
    char* room = blocks_.back().get() + used_;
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
    blocks_.clear();
    lastBlockSize_ = used_ = held_ = garbage_ = 0;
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
    std::swap(lastBlockSize_, other.lastBlockSize_);
    std::swap(used_, other.used_);
    std::swap(held_, other.held_);
    std::swap(garbage_, other.garbage_);
}

}  // namespace kelvara
