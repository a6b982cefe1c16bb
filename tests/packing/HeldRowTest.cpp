#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QByteArray>
#include <QString>
#include <limits>
#include <vector>

#include "db/packing/HeldRow.h"
#include "db/packing/RowArena.h"

using namespace kelvara;

namespace {

// Every value kind, and integers at the edges of each stored width, in one row wider than one
// directory group, read back in place.
TEST(HeldRow, EveryCellReadsBackAsItWasSet) {
    const qint64 integers[] = {0,
                               -16,
                               -17,
                               207,
                               208,
                               127,
                               -128,
                               128,
                               32767,
                               -32769,
                               999999,
                               -2147483648LL,
                               2147483648LL,
                               std::numeric_limits<qint64>::min(),
                               std::numeric_limits<qint64>::max()};
    const int count = int(std::size(integers));
    const QByteArray utf8 = QStringLiteral("蘋果 Apple").toUtf8();  // odd length
    const QString utf16 = QStringLiteral("ＡＢ　台北");
    const QByteArray bytes("\0\1\2", 3);
    const int columns = count + 9;
    RowBuilder builder(columns);
    for (int i = 0; i < count; ++i) builder.setInteger(i, integers[i]);
    builder.setUtf8Text(count, utf8.constData(), utf8.size());
    builder.setUtf16Text(count + 1, utf16);  // after text of odd length: aligned all the same
    builder.setUtf8Text(count + 2, "", 0);
    builder.setNullText(count + 3);
    builder.setBytes(count + 4, bytes.constData(), bytes.size());
    builder.setNullBytes(count + 5);
    builder.setFloat(count + 6, -2.5);
    builder.setBytes(count + 7, "", 0);
    // the last column left unset: null
    RowArena arena;
    const HeldRow row = builder.take(arena);

    for (int i = 0; i < count; ++i) {
        const HeldValue value = heldCell(row, i);
        EXPECT_EQ(value.kind, HeldValue::Kind::Integer) << i;
        EXPECT_EQ(value.integer, integers[i]) << i;
        EXPECT_EQ(heldIndexKey(row, i), integers[i]) << i;
    }
    EXPECT_EQ(heldCell(row, count).bytes, utf8);
    const HeldValue wide = heldCell(row, count + 1);
    EXPECT_EQ(wide.kind, HeldValue::Kind::Utf16Text);
    EXPECT_EQ(wide.text, utf16);
    EXPECT_EQ(reinterpret_cast<quintptr>(wide.text.data()) % 2, 0u);
    EXPECT_EQ(heldCell(row, count + 2).toVariant(), QVariant(QStringLiteral("")));
    EXPECT_FALSE(heldCell(row, count + 2).toVariant().toString().isNull());
    EXPECT_TRUE(heldCell(row, count + 3).toVariant().toString().isNull());
    EXPECT_EQ(heldCell(row, count + 4).toVariant(), QVariant(bytes));
    EXPECT_TRUE(heldCell(row, count + 5).toVariant().toByteArray().isNull());
    EXPECT_EQ(heldCell(row, count + 6).toVariant(), QVariant(-2.5));
    EXPECT_EQ(heldIndexKey(row, count + 6), std::nullopt);
    EXPECT_EQ(heldCell(row, count + 7).toVariant(), QVariant(QByteArray("")));
    EXPECT_EQ(heldCell(row, count + 8).kind, HeldValue::Kind::Null);

    // A copy cell by cell is the same row.
    RowBuilder copy(columns);
    for (int i = 0; i < columns; ++i) copy.copyCell(i, row);
    QByteArray scratch;
    EXPECT_EQ(copy.takeInto(scratch), QByteArrayView(row));
}

// A row past what 2-byte offsets reach still finds every cell.
TEST(HeldRow, ARowLargerThanSixtyFourKilobytesFindsEveryCell) {
    const QByteArray large(70000, 'x');
    const int columns = 20;
    RowBuilder builder(columns);
    for (int i = 0; i < columns; ++i) {
        if (i % 5 == 2) {
            builder.setUtf8Text(i, large.constData(), large.size());
        } else {
            builder.setInteger(i, 1000 * i);
        }
    }
    RowArena arena;
    const HeldRow row = builder.take(arena);
    ASSERT_GT(row.size(), 4 * 70000);
    for (int i = 0; i < columns; ++i) {
        if (i % 5 == 2) {
            EXPECT_EQ(heldCell(row, i).bytes, large) << i;
        } else {
            EXPECT_EQ(heldCell(row, i).integer, 1000 * i) << i;
        }
    }
}

// Rows on either side of where the size and the offsets need a wider field know their size and
// find every cell, those after the text included.
TEST(HeldRow, RowsOfEverySizeKnowTheirSizeAndFindEveryCell) {
    const int columns = 12;
    // 217 and 65493 bytes of text make rows of 255 and 65535 bytes.
    for (const int length :
         {0, 1, 200, 216, 217, 218, 219, 300, 65492, 65493, 65494, 65495, 70000}) {
        const QByteArray text(length, 't');
        RowBuilder builder(columns);
        for (int i = 0; i < columns; ++i) builder.setInteger(i, 1000 * i);
        builder.setUtf8Text(1, text.constData(), text.size());
        QByteArray scratch;
        const QByteArrayView packed = builder.takeInto(scratch);
        RowArena arena;
        const HeldRow row = arena.keep(packed);
        ASSERT_EQ(row.size(), packed.size()) << length;
        EXPECT_EQ(QByteArrayView(row), packed) << length;
        EXPECT_EQ(heldCell(row, 1).bytes, text) << length;
        for (int i = 0; i < columns; ++i) {
            if (i != 1) {
                EXPECT_EQ(heldIndexKey(row, i), 1000 * i) << length << " " << i;
            }
        }
    }
    EXPECT_EQ(HeldRow().size(), 0);
}

// Groups of eight cells that are all integers 0 to 13, empty text or null are packed; a group
// with any other cell, or the short group at the end, is not. Either reads back as it was set.
TEST(HeldRow, PackedAndUnpackedGroupsReadBackAlike) {
    enum class Set { Integer, Utf8Empty, Utf16Empty, Null };
    const struct {
        Set set;
        qint64 integer;
    } cells[] = {
        // a packed group
        {Set::Integer, 0},
        {Set::Integer, 1},
        {Set::Integer, 2},
        {Set::Integer, 3},
        {Set::Integer, 4},
        {Set::Integer, 5},
        {Set::Integer, 6},
        {Set::Integer, 7},
        // a packed group of every kind of cell it takes
        {Set::Integer, 13},
        {Set::Utf8Empty, 0},
        {Set::Utf16Empty, 0},
        {Set::Null, 0},
        {Set::Integer, 12},
        {Set::Null, 0},
        {Set::Utf8Empty, 0},
        {Set::Integer, 0},
        // not packed: 14 and -1 need more than half a byte
        {Set::Integer, 1},
        {Set::Integer, 14},
        {Set::Utf8Empty, 0},
        {Set::Null, 0},
        {Set::Integer, -1},
        {Set::Integer, 0},
        {Set::Integer, 0},
        {Set::Integer, 0},
        // the last group, too short to gain from packing
        {Set::Integer, 3},
        {Set::Utf8Empty, 0},
        {Set::Null, 0},
    };
    const int columns = int(std::size(cells));
    RowBuilder builder(columns);
    for (int i = 0; i < columns; ++i) {
        switch (cells[i].set) {
            case Set::Integer:
                builder.setInteger(i, cells[i].integer);
                break;
            case Set::Utf8Empty:
                builder.setUtf8Text(i, "", 0);
                break;
            case Set::Utf16Empty:
                builder.setUtf16Text(i, QStringView());
                break;
            case Set::Null:
                break;  // left unset
        }
    }
    RowArena arena;
    const HeldRow row = builder.take(arena);
    for (int i = 0; i < columns; ++i) {
        const HeldValue value = heldCell(row, i);
        switch (cells[i].set) {
            case Set::Integer:
                EXPECT_EQ(value.kind, HeldValue::Kind::Integer) << i;
                EXPECT_EQ(value.integer, cells[i].integer) << i;
                EXPECT_EQ(heldIndexKey(row, i), cells[i].integer) << i;
                break;
            case Set::Utf8Empty:
            case Set::Utf16Empty:
                EXPECT_EQ(value.toVariant(), QVariant(QStringLiteral(""))) << i;
                EXPECT_FALSE(value.toVariant().toString().isNull()) << i;
                break;
            case Set::Null:
                EXPECT_EQ(value.kind, HeldValue::Kind::Null) << i;
                EXPECT_EQ(heldIndexKey(row, i), std::nullopt) << i;
                break;
        }
    }
    RowBuilder copy(columns);
    for (int i = 0; i < columns; ++i) copy.copyCell(i, row);
    QByteArray scratch;
    EXPECT_EQ(copy.takeInto(scratch), QByteArrayView(row));
}

// A builder for repeated rows is given only the cells that changed since the row before; each row
// it packs must be the bytes a fresh builder makes of all the cells. The steps move groups in
// and out of half-byte packing, change cells amid cells kept, shift UTF-16 text to the other
// parity and grow the row past the one-byte offsets and back.
TEST(HeldRow, ARepeatedRowPacksAsAFreshOne) {
    struct Cell {
        int column;
        qint64 integer;   // when text and wide are empty
        QByteArray text;  // UTF-8
        QString wide;     // UTF-16
    };
    const QByteArray longText(300, 'x');
    const std::vector<std::vector<Cell>> steps = {
        {},                   // the first row as the defaults give it
        {{0, 5, {}, {}}},     // a packed group stays packed
        {{0, 1000, {}, {}}},  // and unpacks
        {{9, 0, "odd", {}}},  // the UTF-16 after it moves to odd
        {{9, 0, "even", {}}, {17, 0, {}, QStringLiteral("其他")}},  // back, and other UTF-16
        {{9, 0, longText, {}}},                                     // offsets of two bytes
        {{9, 0, "short", {}}, {0, 3, {}, {}}},                      // and one again
        {},                                                         // nothing changed
        {{19, -7, {}, {}}, {1, 2, {}, {}}},
        {{4, 300, {}, {}}, {6, -5, {}, {}}},  // cells amid cells kept
        {{5, 100000, {}, {}}},
        {{4, 1, {}, {}}, {9, 0, "longer text", {}}},
    };
    const int columns = 20;
    std::vector<Cell> row(columns);
    for (int i = 0; i < columns; ++i) row[size_t(i)] = {i, i % 4, {}, {}};
    row[8].text = "abc";
    row[16].wide = QStringLiteral("台北");
    const auto setCell = [](RowBuilder& builder, const Cell& cell) {
        if (!cell.wide.isEmpty()) {
            builder.setUtf16Text(cell.column, cell.wide);
        } else if (!cell.text.isEmpty()) {
            builder.setUtf8Text(cell.column, cell.text.constData(), cell.text.size());
        } else {
            builder.setInteger(cell.column, cell.integer);
        }
    };
    RowBuilder repeated(columns);
    repeated.repeatRows();
    for (const Cell& cell : row) setCell(repeated, cell);
    QByteArray scratch;
    for (size_t step = 0; step < steps.size(); ++step) {
        for (const Cell& cell : steps[step]) {
            row[size_t(cell.column)] = cell;
            setCell(repeated, row[size_t(cell.column)]);
        }
        RowBuilder fresh(columns);
        for (const Cell& cell : row) setCell(fresh, cell);
        QByteArray expected;
        const QByteArray freshBytes = fresh.takeInto(expected).toByteArray();
        EXPECT_EQ(repeated.takeInto(scratch).toByteArray(), freshBytes) << "step " << step;
    }
}

}  // namespace

namespace {

// The value SQLite gives for the statement's column, as the data set holds it.
QVariant storedValue(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER:
            return QVariant(qint64(sqlite3_column_int64(statement, column)));
        case SQLITE_FLOAT:
            return QVariant(sqlite3_column_double(statement, column));
        case SQLITE_TEXT: {
            const auto* text =
                static_cast<const char16_t*>(sqlite3_column_text16(statement, column));
            return QVariant(
                QString::fromUtf16(text, sqlite3_column_bytes16(statement, column) / 2));
        }
        case SQLITE_BLOB: {
            const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, column));
            return data ? QVariant(QByteArray(data, sqlite3_column_bytes(statement, column)))
                        : QVariant(QByteArray());
        }
        default:
            return {};
    }
}

}  // namespace

// Rows read from a statement with repeatRows() are given only the cells that differ from the
// row before: each must still be the row a fresh builder packs, holding what SQLite stored, in a
// database that keeps its text as UTF-8 and in one that keeps it as UTF-16. The rows move groups
// in and out of half-byte packing, and text, bytes and numbers into cells that held none.
TEST(HeldRow, RowsReadFromTheDatabasePackAsFreshOnesInEitherTextEncoding) {
    const char* rows[] = {
        "0, 1, 2, '', NULL, 3, 4, 5, 'abc', 7",
        "0, 1, 2, '', NULL, 3, 4, 5, 'abc', 7",       // the same again
        "0, 1, 2, '', NULL, 3, 4, 500, 'abc', 7",     // a packed group unpacks
        "0, 1, 2, 'x', NULL, 3, 4, 5, 'abcd', NULL",  // text among numbers, text grows
        "0, 1, 2, '', NULL, 3, 4, 5, '', 2.5",        // and goes; a float
        "NULL, '', x'00ff', 0, 0, 0, 0, 0, '台北', -1",
        "NULL, '', x'00ff', 0, 0, 0, 0, 0, '台北', -1",
        "0, 1, 2, '', NULL, 3, 4, 5, 'abc', 7",
    };
    for (const char* encoding : {"UTF-8", "UTF-16le", "UTF-16be"}) {
        SCOPED_TRACE(encoding);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
        QByteArray sql = QByteArray("PRAGMA encoding='") + encoding +
                         "'; CREATE TABLE t (c0, c1, c2, c3, c4, c5, c6, c7, c8, c9);";
        for (const char* row : rows) sql += QByteArray("INSERT INTO t VALUES (") + row + ");";
        ASSERT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        const bool utf8 = qstrcmp(encoding, "UTF-8") == 0;
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT rowid, * FROM t", -1, &statement, nullptr),
                  SQLITE_OK);
        const int columns = 10;
        RowBuilder repeated(columns);
        repeated.repeatRows();
        QByteArray scratch;
        QByteArray freshScratch;
        for (int row = 0; sqlite3_step(statement) == SQLITE_ROW; ++row) {
            repeated.readColumns(statement, 1, utf8);
            RowBuilder fresh(columns);
            fresh.readColumns(statement, 1, utf8);
            const QByteArrayView packed = repeated.takeInto(scratch);
            EXPECT_EQ(packed, fresh.takeInto(freshScratch)) << "row " << row;
            for (int column = 0; column < columns; ++column) {
                EXPECT_EQ(heldCell(packed, column).toVariant(), storedValue(statement, column + 1))
                    << "row " << row << " column " << column;
            }
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }
}
