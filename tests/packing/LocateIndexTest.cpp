#include <gtest/gtest.h>

#include <QList>

#include "db/packing/HeldRow.h"
#include "db/packing/LocateIndex.h"
#include "db/packing/RowArena.h"

using namespace kelvara;

namespace {

constexpr int kCode = 1;  // the column located by; column 0 holds text

// Held rows whose code column holds the codes given, in that order.
struct Rows {
    HeldRow make(qint64 code) {
        RowBuilder builder(2);
        builder.setUtf8Text(0, "x", 1);
        builder.setInteger(kCode, code);
        return builder.take(arena);
    }
    void append(LocateIndex& index, qint64 code) {
        list.append(make(code));
        index.rowChanged(int(list.size() - 1), HeldRow(), list.last());
    }
    void change(LocateIndex& index, int row, qint64 code) {
        const HeldRow after = make(code);
        index.rowChanged(row, list[row], after);
        list[row] = after;
    }
    RowArena arena;
    QList<HeldRow> list;
};

TEST(LocateIndexTest, EachCodeFindsItsFirstRow) {
    const qint64 wide = qint64(1) << 32;
    const struct {
        qint64 code;
        int row;  // -1: held by none
    } cases[] = {
        {7, 0},          // held by rows 0 and 3
        {-7, 1},         // a negative code
        {wide + 7, 2},   // shares its low 32 bits with 7
        {-wide, 4},      // below what 32 bits hold
        {INT32_MAX, 5},  // the edges of the flat table
        {INT32_MIN, 6}, {8, -1}, {wide + 8, -1},
    };
    Rows rows;
    for (const qint64 code : {qint64(7), qint64(-7), wide + 7, qint64(7), -wide, qint64(INT32_MAX),
                              qint64(INT32_MIN), wide + 7}) {
        rows.list.append(rows.make(code));
    }
    LocateIndex index;
    for (const auto& c : cases) EXPECT_EQ(index.find(kCode, c.code, rows.list), c.row) << c.code;
    EXPECT_EQ(index.find(0, 7, rows.list), -1);  // text is never found by a number
}

// Built on no rows and filled by posts, the index grows through many sizes and loses nothing.
// A row posted under a new code moves; a code whose first row lets go of it falls to the next
// row holding it; a row that goes away leaves its codes to the rows after it.
TEST(LocateIndexTest, FollowsPostsAsItGrows) {
    Rows rows;
    LocateIndex index;
    EXPECT_EQ(index.find(kCode, 1, rows.list), -1);
    const int count = 50000;
    const auto codeOf = [](int row) { return row % 2 ? qint64(row) : -qint64(row); };
    for (int row = 0; row < count; ++row) rows.append(index, codeOf(row));
    const qint64 wide = qint64(1) << 40;
    const qint64 later = count + 100;
    rows.append(index, 3);  // row count: 3 again, row 3 stays its first
    rows.append(index, wide);
    rows.append(index, 7);  // row count + 2
    rows.append(index, later);
    for (int row = 0; row < count; ++row) ASSERT_EQ(index.find(kCode, codeOf(row), rows.list), row);
    EXPECT_EQ(index.find(kCode, 3, rows.list), 3);
    EXPECT_EQ(index.find(kCode, wide, rows.list), count + 1);

    rows.change(index, count + 2, later);  // an earlier row now holds it
    EXPECT_EQ(index.find(kCode, later, rows.list), count + 2);
    EXPECT_EQ(index.find(kCode, 7, rows.list), 7);
    rows.change(index, 3, count + 7);
    EXPECT_EQ(index.find(kCode, 3, rows.list), count);
    EXPECT_EQ(index.find(kCode, count + 7, rows.list), 3);
    rows.change(index, 5, 1);  // row 1 holds 1 already and stays its first
    EXPECT_EQ(index.find(kCode, 1, rows.list), 1);
    EXPECT_EQ(index.find(kCode, 5, rows.list), -1);
    rows.change(index, 0, 1);
    EXPECT_EQ(index.find(kCode, 1, rows.list), 0);

    rows.list.removeAt(0);
    index.clear();  // the rows after it moved
    EXPECT_EQ(index.find(kCode, 1, rows.list), 0);
    EXPECT_EQ(index.find(kCode, count + 7, rows.list), 2);
    EXPECT_EQ(index.find(kCode, 0, rows.list), -1);
}

// Codes filed in rising order and codes among them filed later are each found, whichever order
// the searches come in: forward in steps, backward, and between two filed codes.
TEST(LocateIndexTest, FindsInAnyOrderWhatCameInRisingOrder) {
    Rows rows;
    LocateIndex index;
    for (int row = 0; row < 1000; ++row) rows.append(index, 10 * qint64(row));  // 0, 10, ... 9990
    rows.append(index, 15);     // row 1000: between two of the run
    rows.append(index, -5);     // row 1001: below the run
    rows.append(index, 20);     // row 1002: the run's row 2 stays its first
    rows.append(index, 10000);  // row 1003: above the run, which it extends
    const struct {
        qint64 code;
        int row;
    } searches[] = {
        {0, 0},     {10, 1},     {20, 2},     {30, 3},     {9990, 999},   {5000, 500}, {4990, 499},
        {15, 1000}, {5010, 501}, {16, -1},    {-5, 1001},  {10000, 1003}, {10010, -1}, {-10, -1},
        {9995, -1}, {7000, 700}, {6990, 699}, {6980, 698}, {7010, 701},
    };
    for (const auto& search : searches) {
        EXPECT_EQ(index.find(kCode, search.code, rows.list), search.row) << search.code;
    }
    // Walks through the run in steps of many lengths, each code and the gap after it.
    for (const int step : {1, 2, 3, 7, 64, 333}) {
        for (int row = 0; row < 1000; row += step) {
            ASSERT_EQ(index.find(kCode, 10 * qint64(row), rows.list), row) << step;
            ASSERT_EQ(index.find(kCode, 10 * qint64(row) + 1, rows.list), -1) << step;
        }
    }
    // A row of the run moved to a code below it goes to the other table; its old code is
    // found no more.
    rows.change(index, 1003, 25);
    EXPECT_EQ(index.find(kCode, 25, rows.list), 1003);
    EXPECT_EQ(index.find(kCode, 10000, rows.list), -1);
    rows.append(index, 10000);  // row 1004
    EXPECT_EQ(index.find(kCode, 10000, rows.list), 1004);
}

// A column of text or bytes is located by the integer's decimal text, exactly: however the text
// was held, and never by a text that only reads as the same number.
TEST(LocateIndexTest, ATextColumnIsFoundByTheIntegersDecimalText) {
    enum class Held { Utf8, Utf16, Bytes, Integer, Float };
    const struct {
        Held held;
        const char* text;  // of the text and bytes; the value of the numbers
        qint64 located;
        bool found;
    } cases[] = {
        {Held::Utf8, "100001", 100001, true},
        {Held::Utf16, "100002", 100002, true},
        {Held::Bytes, "100003", 100003, true},
        {Held::Integer, "100004", 100004, true},
        {Held::Float, "100005", 100005, true},
        {Held::Utf8, "-7", -7, true},
        {Held::Utf8, "0", 0, true},
        {Held::Utf8, "9223372036854775807", INT64_MAX, true},
        {Held::Utf16, "-9223372036854775808", INT64_MIN, true},
        {Held::Utf8, "0100006", 100006, false},
        {Held::Utf8, " 100007", 100007, false},
        {Held::Utf8, "100008 ", 100008, false},
        {Held::Utf16, "+100009", 100009, false},
        {Held::Utf8, "100010.0", 100010, false},
        {Held::Utf8, "-0", 0, false},
        {Held::Utf8, "9223372036854775808", INT64_MIN, false},  // past the range, not wrapped
        {Held::Utf8, "18446744073709551617", 1, false},
        {Held::Utf8, "", 0, false},
        {Held::Utf8, "-", 0, false},
        {Held::Utf16, "１２", 12, false},  // full-width digits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        RowArena arena;
        RowBuilder builder(2);
        const QByteArray text(c.text);
        const QString utf16 = QString::fromUtf8(text);
        builder.setUtf8Text(0, "x", 1);
        switch (c.held) {
            case Held::Utf8:
                builder.setUtf8Text(kCode, text.constData(), text.size());
                break;
            case Held::Utf16:
                builder.setUtf16Text(kCode, utf16);
                break;
            case Held::Bytes:
                builder.setBytes(kCode, text.constData(), text.size());
                break;
            case Held::Integer:
                builder.setInteger(kCode, text.toLongLong());
                break;
            case Held::Float:
                builder.setFloat(kCode, text.toDouble());
                break;
        }
        const QList<HeldRow> rows{builder.take(arena)};
        LocateIndex index;
        EXPECT_EQ(index.find(kCode, c.located, rows, LocateIndex::Compare::AsText),
                  c.found ? 0 : -1);
        // A post filing the row anew agrees with the index built over the rows.
        LocateIndex followed;
        EXPECT_EQ(followed.find(kCode, c.located, {}, LocateIndex::Compare::AsText), -1);
        followed.rowChanged(0, HeldRow(), rows[0]);
        EXPECT_EQ(followed.find(kCode, c.located, rows, LocateIndex::Compare::AsText),
                  c.found ? 0 : -1);
    }
}

}  // namespace
