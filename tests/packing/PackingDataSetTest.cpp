/*
 * Tests the packing data set against real SQLite files: opening and field metadata, error
 * messages, the browse/edit/insert state machine with post, cancel and delete, the locate index,
 * post batches, constant columns and how held values keep their storage class. Each test gets a
 * fresh database in a temporary folder, and the fixture's connection points at that file. Tests
 * drive the data set through openOn, then check the data set itself and also the file, through
 * readBack and writeDirectly. expectHeldAsStored compares the held rows with a second data set
 * opened on the same query.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QSignalSpy>
#include <limits>

#include "db/packing/PackingConnection.h"
#include "db/packing/PackingDataSet.h"
#include "support/DirectSqlite.h"
#include "support/ErrorCapture.h"
#include "support/PackingFixture.h"
#include "support/TempFolder.h"
#include "util/Error.h"

using namespace kelvara;
using test::errorOf;
using test::readBack;
using test::writeDirectly;

namespace {

// Members are built in declaration order, so connection exists before dataSet takes it by
// reference. Swapping the two declarations would hand the data set an unconstructed connection.
class PackingDataSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = folder.file(QStringLiteral("pack.db"));
        // pairs holds code 2 twice, so locate has a first match and a second one. Its note
        // column's DEFAULT 'new' is what an appended row that leaves note unset reads back.
        test::createPackingDatabase(
            path,
            QStringLiteral(
                "CREATE TABLE pairs (code INTEGER, name VARCHAR(20), note VARCHAR(10) DEFAULT "
                "'new');"
                "INSERT INTO pairs VALUES (1, 'one', 'a'), (2, 'two', 'b'), (2, 'second two', 'c');"
                "INSERT INTO shop (TENPO_CODE, TENPO_NAME) VALUES (7, '台北店');"));
        // Only the connection string is set here. The data set stays closed until a test calls
        // openOn.
        connection.setConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + path);
    }
    // Closing first lets a test switch queries on the same data set. A close also throws away an
    // unposted edit, as CancelUndoesAndCloseDiscardsAnUnpostedEdit checks. On the first call the
    // data set was never opened.
    void openOn(const QString& text) {
        dataSet.close();
        dataSet.setCommandText(text);
        dataSet.open();
    }
    // The rows held from fromRow on are the rows a fresh read of the table gives.
    void expectHeldAsStored(int fromRow) {
        // A second data set on the same connection reads the table afresh, so any row the first
        // one holds differently from the file shows up as a mismatch.
        PackingDataSet stored(connection);
        stored.setCommandText(dataSet.commandText());
        stored.open();
        // ASSERT stops here on a count mismatch, so the loop below never indexes past the shorter
        // set.
        ASSERT_EQ(stored.recordCount(), dataSet.recordCount());
        for (int row = fromRow; row < dataSet.recordCount(); ++row) {
            for (int field = 0; field < dataSet.fieldCount(); ++field) {
                // Streaming row and field names the failing cell.
                EXPECT_EQ(dataSet.valueAt(row, field), stored.valueAt(row, field)) << row << field;
            }
        }
    }

    test::TempFolder folder;
    QString path;
    PackingConnection connection;
    PackingDataSet dataSet{connection};
};

}  // namespace

// Field names must come out in the table's column order, and each field must report its declared
// kind.
TEST_F(PackingDataSetTest, OpensEveryColumnInTableOrderWithItsKind) {
    openOn(QStringLiteral("select * from ITEM "));
    QStringList names;
    for (int i = 0; i < dataSet.fieldCount(); ++i) names.append(dataSet.field(i).name);
    // group_concat over the cid-ordered names gives the same comma-joined list as names.join, so
    // both sides can be compared as one string.
    EXPECT_EQ(names.join(u','),
              readBack(path, QStringLiteral(
                                 "select group_concat(name) from "
                                 "(select name from pragma_table_info('ITEM') order by cid)")));
    EXPECT_EQ(dataSet.field(0).name, u"YOBIDASHI_CODE");
    EXPECT_EQ(dataSet.field(0).kind, FieldKind::Integer);
    EXPECT_EQ(dataSet.field(dataSet.fieldByName(u"POS_CODE_1")).kind, FieldKind::Text);
    // The brackets quote order, which is an SQL keyword.
    openOn(QStringLiteral("select * from [order] "));
    EXPECT_EQ(dataSet.field(dataSet.fieldByName(u"ORDER_QTY")).kind, FieldKind::Float);
    // An empty result still opens, with fields but no rows.
    EXPECT_EQ(dataSet.recordCount(), 0);
    EXPECT_TRUE(dataSet.isEmpty());
}

// Before open, moves and appends throw, and each message is prefixed with the component name.
TEST_F(PackingDataSetTest, ClosedTableAndMissingColumnErrorsNameTheComponent) {
    EXPECT_EQ(errorOf([&] { dataSet.first(); }),
              u"ADODataSet1: Cannot perform this operation on a closed dataset");
    EXPECT_EQ(errorOf([&] { dataSet.append(); }),
              u"ADODataSet1: Cannot perform this operation on a closed dataset");
    // A bad field index gives a list-bounds message without the component prefix.
    EXPECT_EQ(errorOf([&] { dataSet.field(0); }), u"List index out of bounds (0)");
    EXPECT_TRUE(dataSet.isEmpty());
    openOn(QStringLiteral("select * from pairs"));
    dataSet.edit();
    EXPECT_EQ(errorOf([&] { dataSet.setInteger(u"NOPE", 1); }),
              u"ADODataSet1: Field 'NOPE' not found");
    // setText on an integer column parses the text and refuses it if it does not parse, before any
    // post.
    EXPECT_EQ(errorOf([&] { dataSet.setText(u"code", QStringLiteral("x1")); }),
              u"ADODataSet1: 'x1' is not a valid integer value");
    dataSet.close();
    dataSet.setCommandText(QStringLiteral("select * from nowhere"));
    // SQLite's own message passes through unprefixed, and the failed open leaves the data set
    // inactive.
    EXPECT_EQ(errorOf([&] { dataSet.open(); }), u"no such table: nowhere");
    EXPECT_FALSE(dataSet.active());
}

// Column names in setters match regardless of case: NAME and Code find name and code.
TEST_F(PackingDataSetTest, PostStoresAtOnceAndColumnsAreFoundRegardlessOfCase) {
    openOn(QStringLiteral("select * from pairs"));
    dataSet.edit();
    dataSet.setText(u"NAME", QStringLiteral("uno"));
    dataSet.setInteger(u"Code", 10);
    // Until post, the file still holds the old value.
    EXPECT_EQ(readBack(path, QStringLiteral("select name from pairs where rowid=1")), u"one");
    dataSet.post();
    EXPECT_EQ(readBack(path, QStringLiteral("select code, name, note from pairs where rowid=1")),
              u"10|uno|a");

    // A new row gets the database's defaults for what was left unset.
    dataSet.append();
    dataSet.setAnsiText(u"name", QByteArray("\xC4\xAB\xAA\x47"));  // 蘋果 in code page 950
    dataSet.post();
    // The three fixture rows plus the new one give 4 rows, and the new row stays current at index
    // 3.
    EXPECT_EQ(dataSet.recordCount(), 4);
    EXPECT_EQ(dataSet.currentRow(), 3);
    // note was never set, so the held value is the column default 'new', taken from the database
    // after the insert.
    EXPECT_EQ(dataSet.value(2).toString(), u"new");
    EXPECT_EQ(readBack(path, QStringLiteral("select code, name, note from pairs where rowid=4")),
              u"<null>|蘋果|new");
}

// A text typed by hand must fit its column; the imports set their texts and store them whole,
// and a row holding such a text takes a typed change of another column.
TEST_F(PackingDataSetTest, ATypedTextLongerThanItsColumnIsRefusedAtPost) {
    openOn(QStringLiteral("select * from pairs"));
    const int name = dataSet.fieldIndex(u"name");  // VARCHAR(20)
    const int note = dataSet.fieldIndex(u"note");  // VARCHAR(10)
    const QString twentyOne = QString(21, u'x');
    dataSet.edit();
    // setDisplayText is checked against the column size, and that check runs at post, not here.
    dataSet.setDisplayText(name, twentyOne);
    EXPECT_EQ(
        errorOf([&] { dataSet.post(); }),
        QStringLiteral("ADODataSet1: '%1' does not fit field 'name' of size 20").arg(twentyOne));
    // A refused post leaves the data set in Edit with the typed value still held, and the file
    // unchanged, so the text can be corrected and posted again.
    EXPECT_EQ(dataSet.state(), DataSetState::Edit);
    EXPECT_EQ(readBack(path, QStringLiteral("select name from pairs where rowid=1")), u"one");
    // Size counts characters: twenty Han characters fit VARCHAR(20) even though their UTF-8 is
    // longer.
    dataSet.setDisplayText(name, QString(20, u'蘋'));  // characters, not bytes
    dataSet.post();
    EXPECT_EQ(readBack(path, QStringLiteral("select name from pairs where rowid=1")),
              QString(20, u'蘋'));

    dataSet.append();
    dataSet.setDisplayText(note, QStringLiteral("12345678901"));
    EXPECT_EQ(errorOf([&] { dataSet.post(); }),
              u"ADODataSet1: '12345678901' does not fit field 'note' of size 10");
    // cancel drops the refused new row, so the rows are as before the append.
    dataSet.cancel();

    dataSet.first();
    dataSet.edit();
    // setText is not checked against the size, so the 21-character name is stored whole.
    dataSet.setText(name, twentyOne);
    dataSet.post();
    dataSet.edit();
    // The row now holds an oversized name, yet a display-text change of note alone posts, because
    // only the column typed this time is checked.
    dataSet.setDisplayText(note, QStringLiteral("z"));
    dataSet.post();
    EXPECT_EQ(readBack(path, QStringLiteral("select name, note from pairs where rowid=1")),
              twentyOne + QStringLiteral("|z"));
}

// Each setter's value is stored with the column's type winning over the setter's: plu_no, set as
// the integer 12345, reads back as text, and unit_price, set as 35.0, as integer.
TEST_F(PackingDataSetTest, ValuesAreStoredInTheColumnsOwnType) {
    openOn(QStringLiteral("select * from [order] "));
    dataSet.append();
    dataSet.setText(u"update_flag", QStringLiteral("2"));
    dataSet.setInteger(u"plu_no", 12345);
    dataSet.setText(u"store_no", QStringLiteral("42"));
    dataSet.setFloat(u"order_qty", 12.0);
    dataSet.setFloat(u"unit_price", 35.0);
    dataSet.post();
    EXPECT_EQ(readBack(path, QStringLiteral("select typeof(update_flag), typeof(plu_no), plu_no, "
                                            "typeof(store_no), typeof(order_qty), "
                                            "typeof(unit_price) from [order]")),
              u"text|text|12345|integer|real|integer");
}

// cancel restores the held values and removes a new row, and close drops a pending edit without
// writing it.
TEST_F(PackingDataSetTest, CancelUndoesAndCloseDiscardsAnUnpostedEdit) {
    openOn(QStringLiteral("select * from pairs"));
    dataSet.edit();
    dataSet.setText(u"name", QStringLiteral("changed"));
    dataSet.cancel();
    EXPECT_EQ(dataSet.value(1).toString(), u"one");
    dataSet.append();
    dataSet.cancel();
    EXPECT_EQ(dataSet.recordCount(), 3);
    dataSet.edit();
    dataSet.setText(u"name", QStringLiteral("lost"));
    dataSet.close();
    EXPECT_EQ(readBack(path, QStringLiteral("select count(*) from pairs where name='lost'")), u"0");
}

// Moving off an edited row posts it, while moving off an appended row that was never changed drops
// it without writing anything.
TEST_F(PackingDataSetTest, MovingPostsAChangedRowAndAbandonsAnUnchangedNewOne) {
    openOn(QStringLiteral("select * from pairs"));
    dataSet.edit();
    dataSet.setText(u"name", QStringLiteral("moved"));
    dataSet.next();
    EXPECT_EQ(dataSet.state(), DataSetState::Browse);
    EXPECT_EQ(readBack(path, QStringLiteral("select name from pairs where rowid=1")), u"moved");
    dataSet.append();
    dataSet.first();
    EXPECT_EQ(dataSet.recordCount(), 3);
    EXPECT_EQ(readBack(path, QStringLiteral("select count(*) from pairs")), u"3");
}

TEST_F(PackingDataSetTest, MovingOffAnUnchangedNewRowLandsOnTheRowAskedFor) {
    openOn(QStringLiteral("select * from pairs"));
    dataSet.insert();  // before "one": rows are new, one, two, second two
    // The target index counts the new row: in new, one, two, second two, index 2 is "two". After
    // the new row is dropped, "two" is at index 1, and that is where the data set lands.
    dataSet.moveTo(2);
    EXPECT_EQ(dataSet.value(1).toString(), u"two");
    EXPECT_EQ(dataSet.recordCount(), 3);
}

// deleteRow works straight from Browse: row 0 goes, and 3 rows become 2 in the file.
TEST_F(PackingDataSetTest, DeletingRightAfterOpeningNeedsNoEditFirst) {
    openOn(QStringLiteral("select * from pairs"));
    dataSet.deleteRow();
    EXPECT_EQ(readBack(path, QStringLiteral("select count(*) from pairs")), u"2");
}

// eof turns true at the next() call made on the last row, and the position stays there instead of
// passing the end.
TEST_F(PackingDataSetTest, WalkSetsEofAtTheLastRowAndStaysThere) {
    openOn(QStringLiteral("select * from pairs"));
    int seen = 0;
    // With three rows, the body runs for rows 0, 1 and 2, and the next() from row 2 sets eof.
    for (dataSet.first(); !dataSet.eof(); dataSet.next()) {
        ++seen;
    }
    EXPECT_EQ(seen, 3);
    EXPECT_EQ(dataSet.currentRow(), 2);
    dataSet.first();
    EXPECT_TRUE(dataSet.bof());
    // prior at row 0 stays on row 0 with bof set.
    dataSet.prior();
    EXPECT_EQ(dataSet.currentRow(), 0);
}

// locate returns the first matching row in table order, and its lookup follows values changed by
// posts and rows shifted by inserts.
TEST_F(PackingDataSetTest, LocateFindsTheFirstRowInTableOrderAndFollowsPosts) {
    openOn(QStringLiteral("select * from pairs"));
    ASSERT_TRUE(dataSet.locate(u"CODE", 2));
    EXPECT_EQ(dataSet.value(1).toString(), u"two");
    EXPECT_FALSE(dataSet.locate(u"code", 3));

    dataSet.append();
    dataSet.setInteger(u"code", 3);
    dataSet.post();
    ASSERT_TRUE(dataSet.locate(u"code", 3));
    EXPECT_EQ(dataSet.currentRow(), 3);

    // The first row of code 2 takes another code: the second one is found now.
    ASSERT_TRUE(dataSet.locate(u"code", 2));
    dataSet.edit();
    dataSet.setInteger(u"code", 20);
    dataSet.post();
    // Row 1 now holds 20, so the only code 2 left is row 2, "second two".
    ASSERT_TRUE(dataSet.locate(u"code", 2));
    EXPECT_EQ(dataSet.value(1).toString(), u"second two");
    ASSERT_TRUE(dataSet.locate(u"code", 20));
    EXPECT_EQ(dataSet.currentRow(), 1);

    // A new row inserted before others shifts them; the index follows.
    dataSet.first();
    // The new row goes in at index 0, so every other row moves down by one.
    dataSet.insert();
    dataSet.setInteger(u"code", 3);
    dataSet.post();
    ASSERT_TRUE(dataSet.locate(u"code", 3));
    EXPECT_EQ(dataSet.currentRow(), 0);
    ASSERT_TRUE(dataSet.locate(u"code", 20));
    // The row whose code became 20 moved from index 1 to 2.
    EXPECT_EQ(dataSet.currentRow(), 2);
}

// A new row not yet posted is discarded rather than deleted: the file count stays 3.
TEST_F(PackingDataSetTest, DeleteRemovesAtOnceAndDiscardsAnUnpostedNewRowInstead) {
    openOn(QStringLiteral("select * from pairs"));
    dataSet.append();
    dataSet.setInteger(u"code", 99);
    dataSet.deleteRow();
    EXPECT_EQ(dataSet.recordCount(), 3);
    EXPECT_EQ(readBack(path, QStringLiteral("select count(*) from pairs")), u"3");
    while (!dataSet.isEmpty()) {
        dataSet.deleteRow();
    }
    EXPECT_EQ(readBack(path, QStringLiteral("select count(*) from pairs")), u"0");
    // Once every row is gone, currentRow reports -1.
    EXPECT_EQ(dataSet.currentRow(), -1);
}

// A batch groups posts. Leaving its scope by an exception still commits the posts already made,
// while the row being set when the error came is left in Insert.
TEST_F(PackingDataSetTest, ABatchCommitsWhatWasPostedBeforeAnError) {
    openOn(QStringLiteral("select * from pairs"));
    try {
        // The batch lives only inside the try block, so it ends during unwinding, before the catch
        // runs.
        PackingDataSet::PostBatch batch(dataSet);
        for (int code = 100; code < 103; ++code) {
            dataSet.append();
            dataSet.setInteger(u"code", code);
            dataSet.post();
        }
        dataSet.append();
        // The error comes from setText parsing, so the fourth row is never posted.
        dataSet.setText(u"code", QStringLiteral("bad"));
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), u"ADODataSet1: 'bad' is not a valid integer value");
    }
    EXPECT_EQ(dataSet.state(), DataSetState::Insert);
    EXPECT_EQ(readBack(path, QStringLiteral("select count(*) from pairs where code >= 100")), u"3");
}

// The file is written by another connection between the data set's own actions. The data set's
// batch still commits, and a row removed outside is refused at post.
TEST_F(PackingDataSetTest, AnotherProgramMayWriteMeanwhile) {
    openOn(QStringLiteral("select * from pairs"));
    writeDirectly(path, QStringLiteral("INSERT INTO pairs (code, name) VALUES (5, 'other')"));
    {
        PackingDataSet::PostBatch batch(dataSet);
        dataSet.append();
        dataSet.setInteger(u"code", 6);
        dataSet.post();
    }
    // The row with code 1 is deleted outside while the data set still holds it at row 0.
    writeDirectly(path, QStringLiteral("DELETE FROM pairs WHERE code = 1"));
    dataSet.first();
    dataSet.edit();
    dataSet.setText(u"name", QStringLiteral("gone"));
    EXPECT_TRUE(errorOf([&] { dataSet.post(); }).startsWith(u"Row cannot be located for updating"));
    dataSet.cancel();
    dataSet.refresh();
    // Fixture codes 1, 2, 2, then 5 written outside, then 6 from the batch, minus the deleted 1,
    // give 2,2,5,6. refresh brings the held count to the same 4.
    EXPECT_EQ(readBack(path, QStringLiteral("select group_concat(code) from pairs")), u"2,2,5,6");
    EXPECT_EQ(dataSet.recordCount(), 4);
}

TEST_F(PackingDataSetTest, SuspendedDisplayHearsNothingUntilResumed) {
    openOn(QStringLiteral("select * from pairs"));
    QSignalSpy inserted(&dataSet, &PackingDataSet::rowInserted);
    QSignalSpy reset(&dataSet, &PackingDataSet::reset);
    // While controls are disabled, row signals are held back. Enabling sends a single reset
    // instead of replaying them.
    dataSet.disableControls();
    dataSet.append();
    dataSet.post();
    EXPECT_EQ(inserted.count(), 0);
    dataSet.enableControls();
    // Every change made while disabled is covered by this one reset.
    EXPECT_EQ(reset.count(), 1);
    dataSet.append();
    EXPECT_EQ(inserted.count(), 1);
}

// A query over two tables opens for reading only: canModify is false and edit throws.
TEST_F(PackingDataSetTest, AJoinIsReadOnly) {
    openOn(QStringLiteral("select a.code, b.TENPO_NAME from pairs a, shop b"));
    EXPECT_FALSE(dataSet.canModify());
    // Three pairs rows times the one shop row give three joined rows.
    EXPECT_EQ(dataSet.recordCount(), 3);
    EXPECT_EQ(dataSet.value(1).toString(), u"台北店");
    EXPECT_TRUE(errorOf([&] { dataSet.edit(); }).startsWith(u"ADODataSet1: "));
}

// Each held value keeps the type SQLite stored it with: integer as qlonglong, real as double, text
// as QString, blob as QByteArray. NULL is an invalid QVariant, apart from an empty text.
TEST_F(PackingDataSetTest, HeldValuesKeepTheirStorageClassAndNullStaysApartFromEmpty) {
    writeDirectly(path, QStringLiteral("CREATE TABLE mixed (i INTEGER, r REAL, t TEXT, b BLOB);"
                                       "INSERT INTO mixed VALUES (-5, 2.5, '', x'');"
                                       "INSERT INTO mixed VALUES (NULL, NULL, NULL, x'00ff');"
                                       "INSERT INTO mixed VALUES (3.0, 'x', '台北 ✓', 7);"));
    openOn(QStringLiteral("select * from mixed"));
    // Each cell is written as type:value, with byte arrays in hex. A null QString gets a "(null)"
    // suffix, so it can be told apart from an empty one.
    const auto describe = [&](int row) {
        QStringList cells;
        for (int i = 0; i < dataSet.fieldCount(); ++i) {
            const QVariant value = dataSet.valueAt(row, i);
            cells.append(QString::fromLatin1(value.typeName() ? value.typeName() : "null") + u':' +
                         (value.typeId() == QMetaType::QByteArray
                              ? QString::fromLatin1(value.toByteArray().toHex())
                              : value.toString()) +
                         (value.typeId() == QMetaType::QString && value.toString().isNull()
                              ? QStringLiteral("(null)")
                              : QString()));
        }
        return cells.join(u'|');
    };
    const QString first = QStringLiteral("qlonglong:-5|double:2.5|QString:|QByteArray:");
    const QString second = QStringLiteral("null:|null:|null:|QByteArray:00ff");
    // In the third row, 3.0 in the INTEGER column was stored as integer 3, 'x' stayed text in the
    // REAL column, and 7 stayed integer in the BLOB column.
    const QString third = QStringLiteral("qlonglong:3|QString:x|QString:台北 ✓|qlonglong:7");
    EXPECT_EQ(describe(0), first);
    EXPECT_EQ(describe(1), second);
    EXPECT_EQ(describe(2), third);
    EXPECT_FALSE(dataSet.valueAt(0, 2).isNull());
    EXPECT_TRUE(dataSet.valueAt(0, 3).toByteArray().isNull());  // as SQLite gives an empty blob

    // An edit of one column keeps the others as they were, held and displayed.
    dataSet.moveTo(1);
    dataSet.edit();
    // The cells are set to an empty non-null byte array and a null QString, which is unlike the
    // NULL SQLite gave for t in this row.
    dataSet.setValue(3, QVariant(QByteArray("")));
    dataSet.setValue(2, QVariant(QString()));
    // The null string is held as a QString, not as an invalid QVariant. The other two cells keep
    // their NULLs.
    EXPECT_EQ(describe(1), QStringLiteral("null:|null:|QString:(null)|QByteArray:"));
    dataSet.post();
    EXPECT_EQ(describe(1), QStringLiteral("null:|null:|QString:(null)|QByteArray:"));
    // A blob set empty stays non-null after post, unlike row 0's empty blob read from the file.
    EXPECT_FALSE(dataSet.valueAt(1, 3).toByteArray().isNull());
    EXPECT_EQ(describe(0), first);
    EXPECT_EQ(describe(2), third);

    // A text set keeps its UTF-16 exactly, even a lone surrogate that UTF-8 cannot carry.
    const QString lone = QString(QChar(0xd800)) + QLatin1Char('z');
    dataSet.moveTo(2);
    dataSet.edit();
    dataSet.setText(u"t", lone);
    dataSet.post();
    // The held value after post is the surrogate text as it was set.
    EXPECT_EQ(dataSet.valueAt(2, 2).toString(), lone);
    EXPECT_EQ(describe(2), QStringLiteral("qlonglong:3|QString:x|QString:") + lone +
                               QStringLiteral("|qlonglong:7"));
    dataSet.edit();
    dataSet.setInteger(u"i", 4);
    // A cancelled change of i leaves both the held value and locate's lookup on 3.
    dataSet.cancel();
    EXPECT_EQ(dataSet.valueAt(2, 0), QVariant(qint64(3)));
    EXPECT_TRUE(dataSet.locate(u"i", 3));
    EXPECT_EQ(dataSet.currentRow(), 2);
    EXPECT_TRUE(dataSet.locate(u"i", -5));
    EXPECT_EQ(dataSet.currentRow(), 0);
}

// Small integers are held apart from wide ones; the boundaries between them must read back
// exactly, whether they came from the file or were set through the buffer, and locate by them.
TEST_F(PackingDataSetTest, IntegersOfEveryWidthReadBackAndLocate) {
    // The values sit on both sides of ±134217728, at 2^32 and at the two qint64 limits. Each one
    // must pass both directions exactly.
    const qint64 cases[] = {0,
                            1,
                            -1,
                            134217727,
                            134217728,
                            -134217728,
                            -134217729,
                            4294967296,
                            std::numeric_limits<qint64>::max(),
                            std::numeric_limits<qint64>::min()};
    QString script = QStringLiteral("CREATE TABLE wide (i INTEGER, t TEXT);");
    for (const qint64 value : cases) {
        script += QStringLiteral("INSERT INTO wide VALUES (%1, 'f');").arg(value);
    }
    writeDirectly(path, script);
    openOn(QStringLiteral("select * from wide"));
    // fromFile is 10, one row per case; the loop below appends the same ten values again.
    const int fromFile = dataSet.recordCount();
    for (const qint64 value : cases) {
        dataSet.append();
        dataSet.setInteger(u"i", value);
        dataSet.setText(u"t", QStringLiteral("b"));
        dataSet.post();
    }
    for (int row = 0; row < dataSet.recordCount(); ++row) {
        // Appended rows repeat the cases in order: row 13 is cases[3], 134217727.
        const qint64 expected = cases[row % fromFile];
        EXPECT_EQ(dataSet.valueAt(row, 0), QVariant(expected)) << row;
        EXPECT_EQ(dataSet.valueAt(row, 1).toString(), row < fromFile ? u"f" : u"b") << row;
    }
    for (const qint64 value : cases) {
        EXPECT_TRUE(dataSet.locate(u"i", value)) << value;
        EXPECT_EQ(dataSet.value(0), QVariant(value));
        // locate stops at the first match, which is the row read from the file, marked "f".
        EXPECT_EQ(dataSet.value(1).toString(), u"f") << value;  // the first row holding it
    }
    dataSet.refresh();
    // After refresh, the appended rows come back from the file and must still equal the values
    // set.
    for (int row = fromFile; row < dataSet.recordCount(); ++row) {
        EXPECT_EQ(dataSet.valueAt(row, 0), QVariant(cases[row - fromFile])) << row;
    }
}

// Edits and deletes leave the replaced rows' memory behind until the data set gathers the live
// rows again; every value, the locate index and what is stored must come through that.
TEST_F(PackingDataSetTest, RowsComeThroughManyEditsAndDeletesIntact) {
    QString script = QStringLiteral("CREATE TABLE many (code INTEGER, name TEXT);");
    // 400 rows are written, with codes 0 to 399.
    for (int row = 0; row < 400; ++row) {
        script += QStringLiteral("INSERT INTO many VALUES (%1, 'first %1');").arg(row);
    }
    writeDirectly(path, script);
    openOn(QStringLiteral("select * from many"));
    const auto longName = [](int row, int round) {
        // Each name is a short phrase repeated 20 times. Row 5 in round 0 gives "5 round 0 " 20
        // times, 200 characters.
        return QStringLiteral("%1 round %2 ").arg(row).arg(round).repeated(20);
    };
    // Four rounds over 400 rows make 1600 posts, each one replacing a row's held name.
    for (int round = 0; round < 4; ++round) {
        for (int row = 0; row < dataSet.recordCount(); ++row) {
            dataSet.moveTo(row);
            dataSet.edit();
            dataSet.setText(u"name", longName(row, round));
            dataSet.post();
        }
    }
    // Stepping down from 399 by two deletes the 200 odd codes.
    for (int row = 399; row >= 0; row -= 2) {
        ASSERT_TRUE(dataSet.locate(u"code", row));
        dataSet.deleteRow();
    }
    ASSERT_EQ(dataSet.recordCount(), 200);
    for (int row = 0; row < 200; ++row) {
        // Row k now holds code 2k and the name from the last round, 3.
        ASSERT_EQ(dataSet.valueAt(row, 0), QVariant(qint64(2 * row)));
        ASSERT_EQ(dataSet.valueAt(row, 1).toString(), longName(2 * row, 3)) << row;
    }
    // The highest code left, 398, sits at the last index, 199.
    ASSERT_TRUE(dataSet.locate(u"code", 398));
    EXPECT_EQ(dataSet.currentRow(), 199);
    EXPECT_FALSE(dataSet.locate(u"code", 399));
    EXPECT_EQ(readBack(path, QStringLiteral("select count(*), min(code), max(code) from many")),
              u"200|0|398");
    EXPECT_EQ(readBack(path, QStringLiteral("select name from many where code = 120")),
              longName(120, 3));
}

// Posts keep the values bound from row to row and rebind only what differs: a value repeated,
// one changed back, and a switch to another statement and back must all store what was set.
TEST_F(PackingDataSetTest, EveryPostStoresWhatWasSetWhateverTheRowBeforeHeld) {
    openOn(QStringLiteral("select * from pairs"));
    struct Post {
        bool append;  // else edit the row of code 1
        QList<std::pair<const char16_t*, QVariant>> values;
    };
    // The rows vary one thing at a time against the post before. The second repeats name "ten",
    // the third sets it empty, the sixth sets name to a double, and the seventh leaves note unset,
    // so it must get the default 'new' rather than the 'y' set before.
    const QList<Post> posts = {
        {true, {{u"code", qint64(10)}, {u"name", QStringLiteral("ten")}, {u"note", QString("x")}}},
        {true, {{u"code", qint64(11)}, {u"name", QStringLiteral("ten")}, {u"note", QString("x")}}},
        {true, {{u"code", qint64(12)}, {u"name", QStringLiteral("")}, {u"note", QString("x")}}},
        {false, {{u"name", QStringLiteral("edited")}}},
        {true, {{u"code", qint64(13)}, {u"name", QStringLiteral("ten")}, {u"note", QString("y")}}},
        {true, {{u"code", qint64(14)}, {u"name", 1.5}, {u"note", QString("y")}}},
        {true, {{u"code", qint64(15)}, {u"name", QStringLiteral("ten")}}},
        {false, {{u"name", QStringLiteral("again")}}},
    };
    for (const Post& post : posts) {
        if (post.append) {
            dataSet.append();
        } else {
            ASSERT_TRUE(dataSet.locate(u"code", 1));
            dataSet.edit();
        }
        for (const auto& [name, value] : post.values) {
            dataSet.setValue(dataSet.fieldByName(QStringView(name)), value);
        }
        dataSet.post();
    }
    // The edited row keeps its note 'a', because neither edit set note.
    EXPECT_EQ(
        readBack(path, QStringLiteral("select code, name, note from pairs where code = 1 or "
                                      "code >= 10 order by code")),
        QStringLiteral("1|again|a\n10|ten|x\n11|ten|x\n12||x\n13|ten|y\n14|1.5|y\n15|ten|new"));
}

// Columns kept constant are set on every row edited or appended after, whether the rows are
// updates or inserts in any alternation, take a new value when set again, and are no longer set
// once dropped; the rows held are what a fresh read gives.
TEST_F(PackingDataSetTest, ColumnsKeptConstantAreSetOnEveryRowAfterUntilDropped) {
    openOn(QStringLiteral("select * from pairs"));
    const int name = dataSet.fieldByName(u"name");
    const int note = dataSet.fieldByName(u"note");
    dataSet.append();
    dataSet.setInteger(u"code", 30);
    dataSet.setText(u"name", QStringLiteral("kept"));
    dataSet.setAnsiText(u"note", "x");
    // Both columns are already set on this row before they are kept, and from this post on each
    // later edited or appended row starts with them set.
    dataSet.keepColumnsConstant({name, note});
    dataSet.post();

    struct Step {
        qint64 editCode;  // 0: a new row
        qint64 code;
        const char* note;  // set again: null for not
    };
    // {1, 21} edits the fixture's first row to code 21. {2, 22, "y"} edits the first code-2 row
    // and changes the kept note to y. {21, 23} edits the first row again. {0, 34, ""} makes the
    // kept note empty.
    const Step steps[] = {
        {0, 31, nullptr}, {1, 21, nullptr},  {0, 32, nullptr}, {2, 22, "y"},
        {0, 33, nullptr}, {21, 23, nullptr}, {0, 34, ""},      {0, 35, nullptr},
    };
    for (const Step& step : steps) {
        if (step.editCode != 0) {
            ASSERT_TRUE(dataSet.locate(u"code", step.editCode));
            dataSet.edit();
        } else {
            dataSet.append();
        }
        // The kept columns are applied as soon as the row starts, so it already counts as
        // modified.
        EXPECT_TRUE(dataSet.modified()) << "the constants are set already";
        EXPECT_EQ(dataSet.value(name).toString(), u"kept");
        dataSet.setInteger(u"code", step.code);
        if (step.note) dataSet.setAnsiText(note, step.note);
        dataSet.post();
    }
    dataSet.append();
    dataSet.cancel();
    // An append and cancel come just before this, so the drop acts while the data set is back in
    // Browse.
    dataSet.dropConstants();
    dataSet.append();
    EXPECT_FALSE(dataSet.modified());
    dataSet.setInteger(u"code", 36);
    dataSet.post();

    // Rowid 1 went 1 → 21 → 23 and took note y from the later constant. Row 36, appended after the
    // drop, gets a null name and the default note.
    EXPECT_EQ(readBack(path, QStringLiteral("select code, name, note from pairs order by rowid")),
              u"23|kept|y\n22|kept|y\n2|second two|c\n30|kept|x\n31|kept|x\n32|kept|x\n"
              u"33|kept|y\n34|kept|\n35|kept|\n36|<null>|new");
    expectHeldAsStored(0);

    // A column not set on the row cannot be kept: nothing is, the set one neither.
    dataSet.append();
    dataSet.setInteger(u"code", 37);
    // name is not set on this row, since the constants were dropped, so the whole call is refused
    // and code is not kept either.
    EXPECT_THROW(dataSet.keepColumnsConstant({dataSet.fieldByName(u"code"), name}), Error);
    dataSet.post();
    dataSet.append();
    // The next new row starts unmodified, which shows nothing was kept.
    EXPECT_FALSE(dataSet.modified());
    dataSet.cancel();
}
