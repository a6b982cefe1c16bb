/*
 * Packs the cells set for one row into a held row: a header of the offset width, the row's size
 * and one start offset per group of kGroup columns, then each group either as nibbles or cell by
 * cell. plannedSize plans every group and picks the narrowest offset width before write lays the
 * bytes out, so the size counted and the bytes written must agree cell for cell. With repeatRows
 * on, the last row written is kept and the changed flags are cleared, so the next row re-encodes
 * only what set() touched and copies the rest from the last row.
 */
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "db/packing/HeldRow.h"
#include "db/packing/HeldRowFormat.h"
#include "db/packing/RowArena.h"
#include "util/Error.h"

// Packing a held row: RowBuilder, declared in HeldRow.h beside the reading of one.
namespace kelvara {

using namespace heldRowFormat;

namespace {

// Bytes of the length as writeLength stores it, seven bits a byte: 100 takes 1, and 300 takes 2
// (300 >> 7 is 2).
int lengthBytes(quint64 length) {
    int bytes = 1;
    while (length >= 0x80) {
        length >>= 7;
        ++bytes;
    }
    return bytes;
}

// Low seven bits first, the high bit set on every byte but the last: 300 is written 0xAC, then
// 0x02.
char* writeLength(char* p, quint64 length) {
    while (length >= 0x80) {
        *p++ = static_cast<char>(0x80 | (length & 0x7F));
        length >>= 7;
    }
    *p++ = static_cast<char>(length);
    return p;
}

// Writes value in width bytes at out.
void writeNumber(char* out, qsizetype value, int width) {
    // width is 1, 2 or 4, the widths plannedSize tries; only the value's low bytes are stored.
    const auto bits = static_cast<quint32>(value);
    std::memcpy(out, &bits, static_cast<size_t>(width));  // little-endian: the low bytes
}

}  // namespace

RowBuilder::RowBuilder(int columns) : pending_(columns), groups_(groupsOf(columns)) {}

void RowBuilder::set(int column, HeldCell cell, quint64 number, const void* data,
                     qsizetype length) {
    Pending& entry = pending_[column];
    entry.cell = cell;
    entry.number = number;
    entry.data = data;
    entry.length = length;
    // Marks both the cell and its group, so that write encodes them anew instead of copying them
    // from the last row.
    entry.changed = true;
    groups_[column / kGroup].changed = true;
}

bool RowBuilder::repeats(int column, HeldCell cell, quint64 number) const {
    const Pending& entry = pending_[column];
    // Only kind and number are compared, not data or length, and the answer is always false unless
    // rows are repeated.
    return repeatRows_ && entry.cell == cell && entry.number == number;
}

void RowBuilder::setNull(int column) { set(column, Cell::Null); }

void RowBuilder::setInteger(int column, qint64 value) {
    set(column, Cell::Integer, std::bit_cast<quint64>(value));
}

void RowBuilder::setFloat(int column, double value) {
    set(column, Cell::Float, std::bit_cast<quint64>(value));
}

// An empty text becomes EmptyText, a one-byte cell that nibbleOf can also put into a packed group.
void RowBuilder::setUtf8Text(int column, const char* utf8, qsizetype bytes) {
    set(column, bytes == 0 ? Cell::EmptyText : Cell::Utf8Text, 0, utf8, bytes);
}

void RowBuilder::setUtf16Text(int column, QStringView text) {
    set(column, text.isEmpty() ? Cell::EmptyText : Cell::Utf16Text, 0, text.data(), text.size());
}

void RowBuilder::setNullText(int column) { set(column, Cell::NullText); }

void RowBuilder::setBytes(int column, const char* data, qsizetype size) {
    set(column, Cell::Bytes, 0, data, size);
}

void RowBuilder::setNullBytes(int column) { set(column, Cell::NullBytes); }

void RowBuilder::copyCell(int column, QByteArrayView row) {
    setValue(column, heldCell(row, column));
}

namespace {

quint8 integerTag(qint64 value) {
    // Values from kSmallMin to kSmallMax get a tag of their own, kSmallTag plus their distance
    // from kSmallMin; any other value takes the narrowest of 8, 16, 32 or 64 bits that holds it.
    if (value >= kSmallMin && value <= kSmallMax) {
        return static_cast<quint8>(kSmallTag + (value - kSmallMin));
    }
    if (value >= INT8_MIN && value <= INT8_MAX) return kInt8;
    if (value >= INT16_MIN && value <= INT16_MAX) return kInt16;
    if (value >= INT32_MIN && value <= INT32_MAX) return kInt32;
    return kInt64;
}

// The cell's half byte in a packed group, or -1 when it has none.
int nibbleOf(HeldCell cell, quint64 number) {
    switch (cell) {
        case Cell::Integer: {
            const auto value = std::bit_cast<qint64>(number);
            // Integers from 0 to kNibbleEmptyText - 1 are their own nibble, which leaves the codes
            // from kNibbleEmptyText up for EmptyText and Null.
            return value >= 0 && value < kNibbleEmptyText ? static_cast<int>(value) : -1;
        }
        case Cell::EmptyText:
            return kNibbleEmptyText;
        case Cell::Null:
            return kNibbleNull;
        default:
            return -1;
    }
}

}  // namespace

bool RowBuilder::groupPacks(qsizetype first, qsizetype end) const {
    // A packed group takes one tag byte plus half a byte per cell, while each cell takes at least
    // one byte unpacked: 3 cells gain nothing (1 + 2 is not under 3), and 4 cells save one byte (1
    // + 2 is under 4).
    if (1 + (end - first + 1) / 2 >= end - first) {
        return false;  // too few cells to gain from it
    }
    for (qsizetype i = first; i < end; ++i) {
        if (nibbleOf(pending_[i].cell, pending_[i].number) < 0) {
            return false;
        }
    }
    return true;
}

void RowBuilder::planGroups() {
    for (qsizetype g = 0; g < groups_.size(); ++g) {
        Group& group = groups_[g];
        // An unchanged group keeps the plan of the last row, which write copies from.
        if (!group.changed) {
            continue;
        }
        const qsizetype first = g * kGroup;
        const qsizetype end = std::min(first + kGroup, pending_.size());
        group.packs = groupPacks(first, end);
        group.utf16 = false;
        // A packed group's size is fixed. An unpacked group's size is the sum of its cells at
        // offset 0, which is exact except for UTF-16 text, whose padding depends on where the cell
        // lands; such a group is flagged utf16 and counted again by sizeAt.
        group.bytes = group.packs ? 1 + (end - first + 1) / 2 : 0;
        for (qsizetype i = first; i < end && !group.packs; ++i) {
            group.utf16 = group.utf16 || pending_[i].cell == Cell::Utf16Text;
            group.bytes += cellSize(pending_[i], 0);
        }
    }
}

qsizetype RowBuilder::sizeAt(qsizetype headerSize) const {
    qsizetype size = headerSize;
    for (qsizetype g = 0; g < groups_.size(); ++g) {
        if (!groups_[g].utf16) {
            size += groups_[g].bytes;
            continue;
        }
        // UTF-16 cells are counted at their real offset in the row, the size so far, so that their
        // padding matches what writeCell writes.
        const qsizetype first = g * kGroup;
        const qsizetype end = std::min(first + kGroup, pending_.size());
        for (qsizetype i = first; i < end; ++i) {
            size += cellSize(pending_[i], size);
        }
    }
    return size;
}

qsizetype RowBuilder::cellSize(const Pending& entry, qsizetype offset) {
    switch (entry.cell) {
        case Cell::Integer:
            return 1 + integerBytes(integerTag(std::bit_cast<qint64>(entry.number)));
        case Cell::Float:
            return 1 + sizeof(double);
        case Cell::Utf8Text:
        case Cell::Bytes:
            return 1 + lengthBytes(quint64(entry.length)) + entry.length;
        case Cell::Utf16Text: {
            // Pads so the text starts at an even row offset: at offset 7 with length 3, head is 2
            // and 7 + 2 is odd, so one pad byte is added, giving 2 + 1 + 6 = 9.
            const qsizetype head = 1 + lengthBytes(quint64(entry.length));
            return head + ((offset + head) & 1) + 2 * entry.length;
        }
        default:
            return 1;
    }
}

qsizetype RowBuilder::plannedSize(int& width) {
    planGroups();
    // Tries width 1, then 2, then 4, counting the size again each time because the header grows
    // with the width. A row of 300 bytes passes width 1's largest value of 255, so width 2 is
    // taken. Width 4 is taken whatever the size, and only then is the size checked against
    // kMaxRowBytes.
    for (width = 1;; width *= 2) {
        const qsizetype size = sizeAt(headerSizeOf(pending_.size(), width));
        if (width == 4 || size <= (qsizetype(1) << (8 * width)) - 1) {
            if (size > kMaxRowBytes) {
                throw Error(QStringLiteral("Row too large"));
            }
            return size;
        }
    }
}

HeldRow RowBuilder::take(RowArena& arena) {
    int width = 0;
    const qsizetype size = plannedSize(width);
    // Written straight into the arena at the even address allocate gives, which keeps the padded
    // UTF-16 text aligned in memory.
    char* out = arena.allocate(size);
    write(out, size, width);
    return HeldRow(out);
}

QByteArrayView RowBuilder::takeInto(QByteArray& scratch) {
    int width = 0;
    const qsizetype size = plannedSize(width);
    // The returned view stays valid only until scratch changes.
    scratch.resize(size);
    write(scratch.data(), size, width);
    return QByteArrayView(scratch.constData(), size);
}

void RowBuilder::write(char* out, qsizetype size, int width) {
    out[0] = static_cast<char>(width);
    writeNumber(out + 1, size, width);
    char* p = out + headerSizeOf(pending_.size(), width);
    for (qsizetype first = 0; first < pending_.size(); first += kGroup) {
        // Each group's start offset goes into its header slot, after the width byte and the row
        // size.
        writeNumber(out + 1 + width * (1 + first / kGroup), p - out, width);
        Group& group = groups_[first / kGroup];
        const qsizetype start = p - out;
        // An unchanged group without UTF-16 text has the same bytes wherever it lands, so it is
        // copied whole from lastRow_.
        if (!group.changed && !group.utf16) {
            std::memcpy(p, lastRow_.constData() + group.lastStart, size_t(group.bytes));
            p += group.bytes;
            group.lastStart = start;
            continue;
        }
        const qsizetype end = std::min(first + kGroup, pending_.size());
        if (group.packs) {
            *p++ = static_cast<char>(kPackedGroup);
            std::memset(p, 0, static_cast<size_t>((end - first + 1) / 2));
            // Two nibbles per byte, with the even cell in the low half: cells 3 and Null make 3 |
            // kNibbleNull << 4.
            for (qsizetype i = first; i < end; ++i) {
                const int nibble = nibbleOf(pending_[i].cell, pending_[i].number);
                char& byte = p[(i - first) / 2];
                byte = static_cast<char>(byte | nibble << (4 * ((i - first) & 1)));
            }
            p += (end - first + 1) / 2;
            // A packed group keeps no cell offsets, so its next unpacked write encodes every cell.
            group.cellsKnown = false;
        } else {
            p = writeGroup(group, first, end, out, p);
        }
        group.lastStart = start;
        group.lastBytes = p - out - start;
    }
    // The changed flags are cleared only here; without repeatRows_ they stay set, and those groups
    // are rewritten for every row.
    if (repeatRows_) {
        lastRow_.resize(size);
        std::memcpy(lastRow_.data(), out, size_t(size));
        for (Group& group : groups_) {
            group.changed = false;
        }
        for (Pending& entry : pending_) {
            entry.changed = false;
        }
    }
}

char* RowBuilder::writeGroup(Group& group, qsizetype first, qsizetype end, const char* row,
                             char* p) {
    const char* const groupStart = p;
    // The old offsets of the cells after a run are read before they are written anew.
    const bool copies = repeatRows_ && group.cellsKnown && !group.utf16;
    for (qsizetype i = first; i < end;) {
        if (copies && !pending_[i].changed) {
            qsizetype next = i + 1;
            while (next < end && !pending_[next].changed) {
                ++next;
            }
            // A run of unchanged cells is copied as one block, from the first cell's old offset to
            // the next changed cell's old offset or the group's old end, and each offset shifts by
            // how far the run moved. If cell 0 grows from 2 to 5 bytes, cells 1 and 2 at 2 and 5
            // move by 3, to 5 and 8.
            const qint32 from = pending_[i].lastOffset;
            const qsizetype to = next < end ? pending_[next].lastOffset : group.lastBytes;
            const auto moved = static_cast<qint32>(p - groupStart - from);
            std::memcpy(p, lastRow_.constData() + group.lastStart + from, size_t(to - from));
            p += to - from;
            for (; i < next; ++i) {
                pending_[i].lastOffset += moved;
            }
            continue;
        }
        pending_[i].lastOffset = static_cast<qint32>(p - groupStart);
        p = writeCell(pending_[i], row, p);
        ++i;
    }
    // UTF-16 groups are never copied in runs, because their padding moves with the group's place.
    group.cellsKnown = !group.utf16;
    return p;
}

char* RowBuilder::writeCell(const Pending& entry, const char* row, char* p) {
    switch (entry.cell) {
        case Cell::Integer: {
            const auto value = std::bit_cast<qint64>(entry.number);
            const quint8 tag = integerTag(value);
            *p++ = static_cast<char>(tag);
            // Little-endian: the low bytes of the value are the narrower integer.
            std::memcpy(p, &value, static_cast<size_t>(integerBytes(tag)));
            return p + integerBytes(tag);
        }
        case Cell::Float:
            *p++ = static_cast<char>(entry.cell);
            std::memcpy(p, &entry.number, sizeof entry.number);
            return p + sizeof entry.number;
        case Cell::Utf8Text:
        case Cell::Bytes:
            *p++ = static_cast<char>(entry.cell);
            p = writeLength(p, quint64(entry.length));
            if (entry.length > 0) {
                std::memcpy(p, entry.data, static_cast<size_t>(entry.length));
            }
            return p + entry.length;
        case Cell::Utf16Text:
            *p++ = static_cast<char>(entry.cell);
            p = writeLength(p, quint64(entry.length));
            // Must pad exactly where cellSize counted a pad, or the bytes written would not match
            // the size allocated.
            if ((p - row) & 1) {
                *p++ = 0;
            }
            std::memcpy(p, entry.data, static_cast<size_t>(2 * entry.length));
            return p + 2 * entry.length;
        // Cells without a payload, such as Null or NullText, are the tag byte alone.
        default:
            *p++ = static_cast<char>(entry.cell);
            return p;
    }
}

}  // namespace kelvara
