#include <gtest/gtest.h>

#include "db/packing/HeldRow.h"
#include "db/packing/RowArena.h"

using namespace kelvara;

namespace {

QByteArray rowText(int row, int version) {
    return QByteArray::number(row).rightJustified(8, '0') + QByteArray(300, char('a' + version));
}

// A packed row of one text cell.
QByteArray packed(const QByteArray& text) {
    RowBuilder builder(1);
    builder.setUtf8Text(0, text.constData(), text.size());
    QByteArray scratch;
    builder.takeInto(scratch);
    return scratch;
}

QByteArray textOf(const HeldRow& row) { return heldCell(row, 0).bytes.toByteArray(); }

}  // namespace

// Rows replaced over and over leave garbage behind; compacting moves the live rows, byte for
// byte, into fresh blocks, and only once the garbage outweighs them.
TEST(RowArenaTest, CompactingKeepsEveryLiveRowAndOnlyThem) {
    RowArena arena;
    QList<HeldRow> rows;
    for (int row = 0; row < 1000; ++row) rows.append(arena.keep(packed(rowText(row, 0))));

    // Garbage below half of what is held: nothing moves.
    const char* before = rows[0].constData();
    for (int row = 0; row < 400; ++row) {
        arena.discard(rows[row]);
        rows[row] = arena.keep(packed(rowText(row, 1) + "longer"));
    }
    const char* replaced = rows[0].constData();
    arena.compactIfWasteful(rows);
    EXPECT_EQ(rows[0].constData(), replaced);
    EXPECT_NE(replaced, before);
    EXPECT_EQ(textOf(rows[0]), rowText(0, 1) + "longer");

    for (int version = 2; version < 4; ++version) {
        for (int row = 0; row < 1000; ++row) {
            arena.discard(rows[row]);
            rows[row] = arena.keep(packed(rowText(row, version)));
        }
    }
    // A replacement that fits takes the row's own bytes; the tail left over is garbage too.
    const char* own = rows[5].constData();
    arena.replace(rows[5], packed(rowText(5, 4)));
    EXPECT_EQ(rows[5].constData(), own);
    arena.replace(rows[5], packed(rowText(5, 3).chopped(1)));
    EXPECT_EQ(rows[5].constData(), own);
    arena.replace(rows[5], packed(rowText(5, 3)));  // longer than the row now is
    EXPECT_NE(rows[5].constData(), own);
    rows.append(HeldRow());  // a new row not yet posted holds nothing
    const char* last = rows[999].constData();
    arena.compactIfWasteful(rows);
    EXPECT_NE(rows[999].constData(), last);
    for (int row = 0; row < 1000; ++row) ASSERT_EQ(textOf(rows[row]), rowText(row, 3)) << row;
    EXPECT_TRUE(rows[1000].isEmpty());

    // Freshly compacted, the arena holds no garbage: compacting again moves nothing.
    const char* compacted = rows[0].constData();
    arena.compactIfWasteful(rows);
    EXPECT_EQ(rows[0].constData(), compacted);
}

TEST(RowArenaTest, ARowLargerThanAnyBlockGetsOneOfItsOwn) {
    RowArena arena;
    const HeldRow small = arena.keep(packed("small"));
    const HeldRow large = arena.keep(packed(QByteArray(40 << 20, 'x')));
    const HeldRow after = arena.keep(packed("after"));
    EXPECT_EQ(textOf(small), "small");
    EXPECT_EQ(textOf(large), QByteArray(40 << 20, 'x'));
    EXPECT_EQ(textOf(after), "after");
}

// Tens of megabytes of rows go into blocks made ready ahead of them, one of them too small for
// the row that comes when it is taken; every row keeps its bytes, through a compaction too.
TEST(RowArenaTest, RowsKeepTheirBytesAcrossBlocksMadeReadyAhead) {
    const auto textFor = [](int row) {
        const qsizetype size = row == 150 ? qsizetype(12) << 20 : 30000 + row;
        return QByteArray::number(row).rightJustified(8, '0') +
               QByteArray(size, char('a' + row % 26));
    };
    RowArena arena;
    QList<HeldRow> rows;
    for (int row = 0; row < 400; ++row) rows.append(arena.keep(packed(textFor(row))));
    for (int row = 0; row < 400; ++row) ASSERT_EQ(textOf(rows[row]), textFor(row)) << row;

    for (int again = 0; again < 2; ++again) {
        for (int row = 0; row < 400; ++row) {
            arena.discard(rows[row]);
            rows[row] = arena.keep(packed(textFor(row)));
        }
    }
    const char* before = rows[0].constData();
    arena.compactIfWasteful(rows);
    EXPECT_NE(rows[0].constData(), before);
    for (int row = 0; row < 400; ++row) ASSERT_EQ(textOf(rows[row]), textFor(row)) << row;
}
