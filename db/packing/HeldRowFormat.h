#pragma once

// The format of a held row, shared by its reader (HeldRow.cpp) and its builder (RowBuilder.cpp).

#include <QtGlobal>
#include <bit>

namespace kelvara {

// A held row is one block of bytes, much as SQLite stores a record: its cells one after another
// in column order, each a tag byte and what the tag says follows. Small integers are the tag
// itself; other integers take the fewest bytes that hold them; text and bytes a length (seven
// bits a byte, low first) and their units. Text read from the database keeps its UTF-8, text set
// as UTF-16 its UTF-16 (its units start at an even offset), so that either reads back as it was.
// Cells go in groups of eight; a group whose cells are all small integers, empty text or null
// packs them into half a byte each (see kPackedGroup). A header ahead of the cells gives the
// row's size and a directory, the offset of every group: its first byte is the width in bytes (1, 2
// or 4, the narrowest that holds the size) of the size and the offsets, then come the size and the
// offsets of cells 0, 8, 16... Rows start at even addresses.
enum class HeldCell : quint8 {
    Null,
    EmptyText,
    NullText,
    NullBytes,
    Integer,  // as RowBuilder has it; stored as one of the four below or a small integer
    Float,
    Utf8Text,
    Utf16Text,
    Bytes
};

namespace heldRowFormat {

using Cell = HeldCell;

// Tags. Below kSmallTag a tag is a Cell, or one of the integer widths; from it on, a small
// integer.
constexpr quint8 kInt8 = 16;
constexpr quint8 kInt16 = 17;
constexpr quint8 kInt32 = 18;
constexpr quint8 kInt64 = 19;
// A group whose cells are all integers 0 to 13, empty text or null, as most cells of a packing
// table's row are: the tag, then half a byte a cell, low half first (see nibbleOf in
// RowBuilder.cpp).
constexpr quint8 kPackedGroup = 20;
constexpr int kNibbleEmptyText = 14;
constexpr int kNibbleNull = 15;
constexpr quint8 kSmallTag = 32;
constexpr qint64 kSmallMin = -16;
constexpr qint64 kSmallMax = kSmallMin + (255 - kSmallTag);
constexpr int kGroup = 8;  // cells per directory entry
constexpr qsizetype kMaxRowBytes = qsizetype(1) << 30;
// Integers are stored in their narrowest width by copying their low bytes.
static_assert(std::endian::native == std::endian::little);

inline int integerBytes(quint8 tag) {
    switch (tag) {
        case kInt8:
            return 1;
        case kInt16:
            return 2;
        case kInt32:
            return 4;
        case kInt64:
            return 8;
        default:
            return 0;
    }
}

inline int groupsOf(qsizetype columns) { return static_cast<int>((columns + kGroup - 1) / kGroup); }

inline qsizetype headerSizeOf(qsizetype columns, int width) {
    return 1 + qsizetype(width) * (1 + groupsOf(columns));
}

}  // namespace heldRowFormat

}  // namespace kelvara
