/*
 * Tests exportCurrentTable end to end. It walks the open packing data set and writes one
 * comma-separated, CR LF-ended line per row to a file named after the tab and the clock's time,
 * then returns the path. The cases cover quoting, the text form of each column kind, regional
 * settings, and the conversion of text to the export's code page. They also cover file naming and
 * replacement, rows left in edit or insert, the display and progress bar during the walk, and
 * errors on opening or writing. The last tests check through FileInOnePiece that the bytes go to a
 * temporary file and reach the target name only on commit, so a failed write leaves no partial
 * file.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSignalSpy>
#include <cmath>
#include <functional>
#include <limits>

#include "ExportFixture.h"
#include "export/FileInOnePiece.h"
#include "export/TextExport.h"

namespace kelvara::test {
namespace {

// Every kind the packing database reports, each with the declared type that gives it.
const QString kKindsTable = QStringLiteral(
    "CREATE TABLE kinds (id INTEGER, name VARCHAR(20), note MEMO, ratio DOUBLE, price CURRENCY,"
    " amount DECIMAL(10,2), stamp DATETIME, day DATE, clock TIME, flag BOOLEAN, raw BLOB);");
// The memo column note is absent: a memo column is written only when it comes first.
const QByteArray kKindsHeader = "id,name,ratio,price,amount,stamp,day,clock,flag,raw\r\n";

class ExportTest : public ExportFixture {
protected:
    // Tab 0 and the fixed clock always give txt/Item20240305140709.TXT, so the path is checked on
    // every export.
    QByteArray exportedBytes(bool withHeader, const RegionalSettings& regional = {}) {
        const QString path =
            exportCurrentTable(0, table, withHeader, progress, folder.path(), clock, regional);
        EXPECT_EQ(path, txtFolder() + QStringLiteral("/Item20240305140709.TXT"));
        return readFile(path);
    }
    // Runs an export that is expected to raise and returns the error's message.
    QString exportError(int tabIndex = 0) {
        return errorOf(
            [&] { exportCurrentTable(tabIndex, table, true, progress, folder.path(), clock, {}); });
    }
    QString expectedPath() const { return txtFolder() + QStringLiteral("/Item20240305140709.TXT"); }
};

struct TableCase {
    const char* what;
    QString sql;
    QString query;
    bool withHeader;
    QByteArray expected;
};

TEST_F(ExportTest, WritesHeaderAndOneLinePerRow) {
    // Across these cases, a value is quoted when it holds a comma, CR or LF, or begins with a
    // quote, and its inner quotes are then doubled. A quote elsewhere stays bare, and NULL writes
    // nothing between the commas. Column names follow the same rule.
    const TableCase cases[] = {
        {"empty table without header", kKindsTable, "SELECT * FROM kinds", false, ""},
        {"empty table with header", kKindsTable, "SELECT * FROM kinds", true, kKindsHeader},
        {"packing table",
         "INSERT INTO shop (TENPO_CODE, HAISO_ROOT, TENPO_JUN, ROSEN_NUMBER, FORMAT_NUMBER, "
         "TENPO_NAME, SEISAN_JUN, SEISAN_BLOCK) "
         "VALUES (7, 1, 2, 3, 4, 'North', 5, 6);",
         "SELECT * FROM shop", true,
         "TENPO_CODE,HAISO_ROOT,TENPO_JUN,ROSEN_NUMBER,FORMAT_NUMBER,TENPO_NAME,SEISAN_JUN,"
         "SEISAN_BLOCK\r\n7,1,2,3,4,North,5,6\r\n"},
        {"null, A, null",
         "CREATE TABLE trio (a INTEGER, b VARCHAR(5), c DOUBLE);"
         "INSERT INTO trio VALUES (NULL, 'A', NULL);",
         "SELECT * FROM trio", false, ",A,\r\n"},
        {"comma and line breaks quoted, a quote alone unchanged",
         "CREATE TABLE t (a VARCHAR(20), b VARCHAR(20));"
         "INSERT INTO t VALUES ('x,y', 'say \"hi\"'), ('two' || char(13,10) || 'lines', ''),"
         " ('lf' || char(10) || 'only', 'cr' || char(13) || 'only'), ('\"a\", b', ',');",
         "SELECT * FROM t", false,
         "\"x,y\",say \"hi\"\r\n\"two\r\nlines\",\r\n\"lf\nonly\",\"cr\ronly\"\r\n"
         "\"\"\"a\"\", b\",\",\"\r\n"},
        {"a value beginning with a quote quoted, one only ending in one unchanged",
         "CREATE TABLE q (a VARCHAR(20), b VARCHAR(20));"
         "INSERT INTO q VALUES ('\"Sunny farm', 'farm\"'), ('\"', ' \"lead');",
         "SELECT * FROM q", false, "\"\"\"Sunny farm\",farm\"\r\n\"\"\"\", \"lead\r\n"},
        {"store names with a comma and with CR LF",
         "INSERT INTO shop (TENPO_CODE, HAISO_ROOT, TENPO_JUN, ROSEN_NUMBER, FORMAT_NUMBER, "
         "TENPO_NAME, SEISAN_JUN, SEISAN_BLOCK) "
         "VALUES (7, 1, 2, 3, 4, 'Store, North', 5, 6),"
         " (8, 1, 2, 3, 4, '中山' || char(13,10) || '店', 5, 6), (9, 1, 2, 3, 4, '信義店', 5, 6);",
         "SELECT * FROM shop", false,
         bytes("7,1,2,3,4,\"Store, North\",5,6\r\n"
               "8,1,2,3,4,\"\xa4\xa4\xa4\x73\r\n\xa9\xb1\",5,6\r\n"
               "9,1,2,3,4,\xab\x48\xb8\x71\xa9\xb1,5,6\r\n")},
        {"column names quoted as values are",
         "CREATE TABLE n ([a,b] INTEGER, c INTEGER); INSERT INTO n VALUES (1, 2);",
         "SELECT * FROM n", true, "\"a,b\",c\r\n1,2\r\n"},
        {"memo first is written",
         "CREATE TABLE m (body MEMO, code INTEGER, more LONGTEXT);"
         "INSERT INTO m VALUES ('the whole memo text', 7, 'left out');",
         "SELECT * FROM m", true, "body,code\r\nthe whole memo text,7\r\n"},
        {"only memo columns after the first",
         "CREATE TABLE m (code INTEGER, a MEMO, b TEXT);"
         "INSERT INTO m VALUES (1, 'x', 'y'), (2, NULL, 'z');",
         "SELECT * FROM m", true, "code\r\n1\r\n2\r\n"},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.what);
        openTable(c.sql, c.query);
        EXPECT_EQ(exportedBytes(c.withHeader), c.expected);
    }
}

TEST_F(ExportTest, WritesEveryKindInItsTextForm) {
    openTable(
        kKindsTable +
            QStringLiteral("INSERT INTO kinds VALUES"
                           " (1, 'plain', 'memo', 0.5, 12.50, 3.00, '2024-03-05 14:07:09',"
                           "  '2024-03-05', '14:07:09', 1, x'00ff0d0a2c41'),"
                           " (-42, 'a,b', 'x', 0.1 + 0.2, 3, 12.345,"
                           "  '2024-03-05T00:00:00.250', '2024-12-31', '09:05:00.999', 0, x''),"
                           " (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
                           " (9223372036854775807, '', '', -1.5e-7, -12.5, 0.00001,"
                           "  '2024-03-05T14:07:09+08:00', '2024-03-05 23:59:59',"
                           "  '2024-03-05T08:30:00', 2, NULL),"
                           " (-9223372036854775808, 'Z', '', 1e15, 1e20, 1234.56789,"
                           "  '2024-03-05T24:00:00', '2024-03-05', '00:00:00', 0, NULL);"),
        QStringLiteral("SELECT * FROM kinds"));
    // Row 1's BLOB is written as its raw bytes, quoted because it holds CR LF and a comma. Row 2:
    // 0.1 + 0.2 prints 0.3, the midnight stamp drops its time, and the milliseconds are cut from
    // the clock. Row 4: the +08:00 offset does not shift 14:07:09, and amount 0.00001 prints 0.
    // Row 5: 24:00 rolls to the next day and 1234.56789 prints 1234.5679. Any nonzero flag writes
    // True.
    const QByteArray expected =
        kKindsHeader +
        bytes(
            "1,plain,0.5,12.5,3,2024/03/05 "
            "14:07:09,2024/03/05,14:07:09,True,\"\x00\xff\r\n,A\"\r\n") +
        "-42,\"a,b\",0.3,3,12.345,2024/03/05,2024/12/31,09:05:00,False,\r\n"
        ",,,,,,,,,\r\n"
        "9223372036854775807,,-1.5E-7,-12.5,0,2024/03/05 14:07:09,2024/03/05,08:30:00,True,\r\n"
        "-9223372036854775808,Z,1E15,100000000000000000000,1234.5679,2024/03/06,2024/03/05,"
        "00:00:00,False,\r\n";
    EXPECT_EQ(exportedBytes(true), expected);
}

// SQLite lets a column hold another storage class than its declared type asks for.
TEST_F(ExportTest, WritesAMismatchedValueInTheFormOfWhatItHolds) {
    // Row 1 stores text in number, date and boolean columns and UTF-8 bytes in the name column.
    // Row 2 stores a BLOB in a DOUBLE column, 45000 in TIME, 'True' text in BOOLEAN and 3 in BLOB.
    // Each value is written in the form it holds, not its declared kind.
    openTable(kKindsTable +
                  QStringLiteral("INSERT INTO kinds VALUES ('abc', x'41c4ab', '', 'n/a', 'free',"
                                 " 'none', 20240305, 'soon', 'noon', 'yes', '蘋果'),"
                                 " (1.5, 12, '', 'x', x'5a', 7, 1.5, 2.25, 45000, 'True', 3);"),
              QStringLiteral("SELECT * FROM kinds"));
    const QByteArray expected = bytes(
        "abc,A\xc4\xab,n/a,free,none,20240305,soon,noon,yes,\xc4\xab\xaa\x47\r\n"
        "1.5,12,x,Z,7,1.5,2.25,45000,True,3\r\n");
    EXPECT_EQ(exportedBytes(false), expected);
}

TEST_F(ExportTest, WritesFloatAndCurrencyCases) {
    openTable(
        QStringLiteral(
            "CREATE TABLE f (ratio DOUBLE, price CURRENCY, amount DECIMAL(18,4), single SINGLE);"
            "INSERT INTO f VALUES (1.0 / 3, 12.50, -0.5, 3), (2.0 / 3, 3.00, 0.0001, 0.1 + 0.2),"
            " (0.00001, 0.00004, 1e-5, 1234567890123456789), (1.25e20, -3, 123456789012.3456, -7),"
            " (1e999, 1, 1, NULL), (-1e999, 2, 2, NULL), (0, 0, 0, NULL);"),
        QStringLiteral("SELECT * FROM f"));
    // SQLite keeps no NaN, but a posted double stays in the data set as it was set.
    table.last();
    // Row 7 (0, 0, 0, NULL) gets a NaN ratio in memory only.
    table.edit();
    table.setFloat(u"ratio", std::numeric_limits<double>::quiet_NaN());
    table.post();
    // Doubles print with at most 15 significant digits. Very small and very large values switch to
    // E notation with no plus sign, so 0.00001 becomes 1E-5. Infinities and NaN print as INF, -INF
    // and NAN. CURRENCY and DECIMAL keep four places, so 0.00004 and 1e-5 print 0 while
    // 123456789012.3456 keeps every digit.
    EXPECT_EQ(exportedBytes(false),
              "0.333333333333333,12.5,-0.5,3\r\n"
              "0.666666666666667,3,0.0001,0.3\r\n"
              "1E-5,0,0,1.23456789012346E18\r\n"
              "1.25E20,-3,123456789012.3456,-7\r\n"
              "INF,1,1,\r\n"
              "-INF,2,2,\r\n"
              "NAN,0,0,\r\n");
}

TEST_F(ExportTest, WritesChineseAsCodePage950AndQuestionMarksForWhatItLacks) {
    openTable(QStringLiteral("CREATE TABLE c (品名 VARCHAR(20), note MEMO, code INTEGER);"
                             "INSERT INTO c VALUES ('蘋果', '', 1), ('台北店 한 €', '', 2);"),
              QStringLiteral("SELECT * FROM c"));
    // Each character the code page lacks becomes one question mark, and the spaces around it stay.
    // The memo column, which is not first, is left out of both the header and the rows.
    EXPECT_EQ(exportedBytes(true), bytes("\xab\x7e\xa6\x57,code\r\n"
                                         "\xc4\xab\xaa\x47,1\r\n"
                                         "\xa5\x78\xa5\x5f\xa9\xb1 ? \xa3\xe1,2\r\n"));
}

TEST_F(ExportTest, FollowsTheRegionalSettings) {
    RegionalSettings western;
    western.decimalSeparator = u',';
    western.dateSeparator = u'-';
    western.shortDatePattern = QStringLiteral("d/M/yyyy");
    western.twelveHourClock = true;
    western.hourLeadingZero = false;
    RegionalSettings chinese = western;
    chinese.timeSeparator = u'.';
    chinese.designatorBeforeTime = true;
    chinese.amDesignator = QStringLiteral("上午");
    chinese.pmDesignator = QStringLiteral("下午");
    const struct {
        const char* what;
        RegionalSettings regional;
        QByteArray expected;
    } cases[] = {
        // A value with decimals holds the separator, so it is quoted.
        {"comma, dash, 12-hour clock", western,
         "\"0,5\",\"12,5\",5-3-2024 2:07:09 PM,5-3-2024,12:30:00 AM,True\r\n"
         "\"-2,25\",3,5-3-2024,,12:00:00 PM,False\r\n"},
        {"designator before the time", chinese,
         bytes("\"0,5\",\"12,5\",5-3-2024 \xa4\x55\xa4\xc8 2.07.09,5-3-2024,"
               "\xa4\x57\xa4\xc8 12.30.00,True\r\n"
               "\"-2,25\",3,5-3-2024,,\xa4\x55\xa4\xc8 12.00.00,False\r\n")},
    };
    // Row 1's 14:07:09 prints without a leading zero as 2:07:09 with a PM designator, and 00:30
    // prints as 12:30. The d/M/yyyy pattern gives 5-3-2024 because its slash is the date
    // separator. Row 2's midnight stamp drops its time and its NULL day writes nothing.
    openTable(
        QStringLiteral("CREATE TABLE r (ratio DOUBLE, price CURRENCY, stamp DATETIME, day DATE,"
                       " clock TIME, flag BOOLEAN);"
                       "INSERT INTO r VALUES (0.5, 12.5, '2024-03-05 14:07:09', '2024-03-05',"
                       " '00:30:00', 1), (-2.25, 3, '2024-03-05 00:00:00', NULL, '12:00:00', 0);"),
        QStringLiteral("SELECT * FROM r"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(exportedBytes(false, c.regional), c.expected);
    }
}

const QString kSmallTable = QStringLiteral(
    "CREATE TABLE small (code INTEGER CHECK (code < 100), name VARCHAR(10));"
    "INSERT INTO small VALUES (1, 'one'), (2, 'two'), (3, 'three');");

// The name is the tab's word (Item, Shop or Order for tabs 0 to 2) followed by the time as
// yyyyMMddHHmmss. Milliseconds are dropped, as the 999 in the second case shows.
TEST_F(ExportTest, NamesTheFileAfterTheTabAndTheStartTime) {
    const struct {
        int tab;
        QDateTime time;
        const char* name;
    } cases[] = {
        {0, QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)), "Item20240305140709.TXT"},
        {1, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 999)), "Shop20240102030405.TXT"},
        {2, QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59)), "Order19991231235959.TXT"},
    };
    openTable(kSmallTable, QStringLiteral("SELECT * FROM small"));
    for (const auto& c : cases) {
        clock.time = c.time;
        const QString path =
            exportCurrentTable(c.tab, table, false, progress, folder.path(), clock, {});
        EXPECT_EQ(path, txtFolder() + u'/' + QString::fromLatin1(c.name));
        EXPECT_EQ(readFile(path), "1,one\r\n2,two\r\n3,three\r\n");
    }
    // Three different times leave three separate files.
    EXPECT_EQ(txtFiles().size(), 3);
}

TEST_F(ExportTest, ASecondExportInTheSameSecondReplacesTheFirst) {
    openTable(kSmallTable, QStringLiteral("SELECT * FROM small"));
    // Both exports fall in the same fixed second, so the second export replaces the first under
    // the same name.
    EXPECT_EQ(exportedBytes(false), "1,one\r\n2,two\r\n3,three\r\n");
    table.first();
    table.edit();
    table.setText(u"name", QStringLiteral("ONE"));
    table.post();
    EXPECT_EQ(exportedBytes(true), "code,name\r\n1,ONE\r\n2,two\r\n3,three\r\n");
    EXPECT_EQ(txtFiles(), QStringList{QStringLiteral("Item20240305140709.TXT")});
}

TEST_F(ExportTest, WalksWithTheDisplaySuspendedAndLeavesTheTableOnItsLastRow) {
    openTable(kSmallTable, QStringLiteral("SELECT * FROM small"));
    // Only one currentChanged and one reset fire, showing that the walk suspended the display
    // rather than moving visibly row by row.
    QSignalSpy moves(&table, &PackingDataSet::currentChanged);
    QSignalSpy resets(&table, &PackingDataSet::reset);
    progress.current = 7;  // where an earlier export left the bar
    exportedBytes(false);
    EXPECT_EQ(moves.count(), 1);  // the one of the resumed display, not one per row
    EXPECT_EQ(resets.count(), 1);
    EXPECT_FALSE(table.controlsDisabled());
    EXPECT_EQ(table.currentRow(), 2);
    EXPECT_TRUE(table.eof());
    // The maximum is the row count, and the position advances one per row from where it stood: 7 +
    // 3 = 10.
    EXPECT_EQ(progress.maximum, 3);
    EXPECT_EQ(progress.current, 10);
}

TEST_F(ExportTest, SavesAChangedRowLeftInEditAndAbandonsAnUnchangedOne) {
    // Each case leaves the table mid-change before the export. A changed edit or new row is
    // posted, reaching both the file and the database, while an unchanged one is cancelled.
    const struct {
        const char* what;
        std::function<void(PackingDataSet&)> leave;
        QByteArray expected;
        QString stored;
    } cases[] = {
        {"changed edit",
         [](PackingDataSet& t) {
             t.moveTo(1);
             t.edit();
             t.setText(u"name", QStringLiteral("TWO"));
         },
         "1,one\r\n2,TWO\r\n3,three\r\n", "1 one,2 TWO,3 three"},
        {"unchanged edit",
         [](PackingDataSet& t) {
             t.moveTo(1);
             t.edit();
         },
         "1,one\r\n2,two\r\n3,three\r\n", "1 one,2 two,3 three"},
        {"changed new row",
         [](PackingDataSet& t) {
             t.append();
             t.setInteger(u"code", 4);
         },
         "1,one\r\n2,two\r\n3,three\r\n4,\r\n", "1 one,2 two,3 three,4 "},
        {"unchanged new row", [](PackingDataSet& t) { t.insert(); },
         "1,one\r\n2,two\r\n3,three\r\n", "1 one,2 two,3 three"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        openTable(kSmallTable, QStringLiteral("SELECT * FROM small"));
        c.leave(table);
        // Resets the bar to maximum -1 and position 0, so afterwards both must equal the row
        // count, 3 or 4.
        progress = {};
        EXPECT_EQ(exportedBytes(false), c.expected);
        EXPECT_EQ(table.state(), DataSetState::Browse);
        EXPECT_EQ(progress.maximum, table.recordCount());
        EXPECT_EQ(progress.current, table.recordCount());
        // Reads what is stored through a separate connection, in insertion order, as "code name"
        // pairs.
        sqlite3* db = nullptr;
        sqlite3_open(connection.databasePath().toUtf8().constData(), &db);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT group_concat(code || ' ' || ifnull(name, ''), ',') FROM "
                           "(SELECT * FROM small ORDER BY rowid)",
                           -1, &statement, nullptr);
        sqlite3_step(statement);
        EXPECT_EQ(
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))),
            c.stored);
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }
}

TEST_F(ExportTest, AClosedTableEndsBeforeAnythingChanges) {
    openTable(kSmallTable, QStringLiteral("SELECT * FROM small"));
    table.close();
    progress.current = 4;
    // A closed table fails before the bar, the display or any file is touched; the message names
    // list index 0.
    EXPECT_EQ(exportError(), QStringLiteral("List index out of bounds (0)"));
    EXPECT_EQ(progress.maximum, -1);
    EXPECT_EQ(progress.current, 4);
    EXPECT_FALSE(table.controlsDisabled());
    EXPECT_TRUE(txtFiles().isEmpty());
}

TEST_F(ExportTest, AnErrorWhileReadingTheRowsResumesTheDisplayAndWritesNoFile) {
    openTable(kSmallTable, QStringLiteral("SELECT * FROM small"));
    table.edit();
    // Saving the edit breaks the CHECK. The export still resumes the display and creates no file.
    table.setInteger(u"code", 500);  // saving it breaks the CHECK
    EXPECT_TRUE(exportError().contains(QStringLiteral("CHECK constraint failed")));
    EXPECT_FALSE(table.controlsDisabled());
    EXPECT_TRUE(txtFiles().isEmpty());
}

// With no valid tab the file name is empty, so the path is the txt folder itself. The walk still
// completes, leaving the table at its last row and the bar at 3, before creating the file fails.
TEST_F(ExportTest, AFileThatCannotBeCreatedEndsInTheCreationErrorAfterTheWalk) {
    openTable(kSmallTable, QStringLiteral("SELECT * FROM small"));
    const QString txt = txtFolder();
    const struct {
        const char* what;
        int tab;
        QString error;
    } cases[] = {
        {"no active tab", -1, "Cannot create file \"" + txt + "/\". Is a directory"},
        {"tab index past the last", 3, "Cannot create file \"" + txt + "/\". Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        progress = {};
        EXPECT_EQ(exportError(c.tab), c.error);
        EXPECT_EQ(table.currentRow(), 2);
        EXPECT_TRUE(table.eof());
        EXPECT_FALSE(table.controlsDisabled());
        EXPECT_EQ(progress.current, 3);
        EXPECT_TRUE(txtFiles().isEmpty());
    }
}

TEST_F(ExportTest, WithoutATxtFolderNamesThePathInTheProgramFolderAndCreatesNoFolder) {
    openTable(kSmallTable, QStringLiteral("SELECT * FROM small"));
    ASSERT_TRUE(QDir(folder.path()).rmdir(QStringLiteral("txt")));
    // Without txt the error names the expected path, and the export does not create the missing
    // folder.
    EXPECT_EQ(exportError(),
              "Cannot create file \"" + expectedPath() + "\". No such file or directory");
    EXPECT_FALSE(QFileInfo::exists(txtFolder()));
    EXPECT_EQ(table.currentRow(), 2);
    EXPECT_EQ(progress.current, 3);
    // An empty name has no file to name but the folder.
    EXPECT_EQ(exportError(-1),
              "Cannot create file \"" + txtFolder() + "/\". No such file or directory");
    EXPECT_FALSE(QFileInfo::exists(txtFolder()));
}

TEST_F(ExportTest, AReadOnlyFileOfTheSameNameStaysAsItWas) {
    openTable(kSmallTable, QStringLiteral("SELECT * FROM small"));
    {
        QFile earlier(expectedPath());
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier\r\n");
    }
    // A read-only file under the same name makes creation fail with permission denied. That file
    // keeps its content, and no second file is left.
    ASSERT_TRUE(QFile::setPermissions(expectedPath(),
                                      QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    EXPECT_EQ(exportError(), "Cannot create file \"" + expectedPath() + "\". Permission denied");
    EXPECT_EQ(readFile(expectedPath()), "earlier\r\n");
    EXPECT_EQ(txtFiles(), QStringList{QStringLiteral("Item20240305140709.TXT")});
}

// The export runs in a child process whose files may not grow past limit bytes, as on a full
// disk, and which meets the limit with SIGXFSZ's default disposition, ending the process unless
// the writer ignores it; the child reports the error's message through a pipe.
QString exportErrorPastFileSizeLimit(rlim_t limit, const std::function<QString()>& exportInChild) {
    // The pipe carries the child's error text back to the parent.
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return QStringLiteral("<no pipe>");
    // fork copies the process, fixture included, so the child exports the same table into the same
    // folder while only the child carries the size limit.
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        // Restores the default action in case the runner ignores the signal, so a writer that does
        // not ignore it is killed.
        signal(SIGXFSZ, SIG_DFL);
        const rlimit fileSize{limit, limit};
        // Both the soft and hard limit are set to limit bytes, so writes past that fail or raise
        // the signal.
        setrlimit(RLIMIT_FSIZE, &fileSize);
        const QByteArray message = exportInChild().toUtf8();
        const bool sent = write(pipeEnds[1], message.constData(),
                                static_cast<size_t>(message.size())) == message.size();
        // _exit skips atexit handlers and static destructors, so the child tears down nothing it
        // shares with the parent.
        _exit(sent ? 0 : 1);
    }
    // Closing the parent's write end lets read reach end of file once the child exits.
    close(pipeEnds[1]);
    QByteArray message;
    char buffer[256];
    // Reading to end of file before waitpid keeps a long message from filling the pipe and
    // blocking the child.
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, n);
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A death by signal is reported with its number, so a failed comparison shows what happened.
    if (WIFSIGNALED(status))
        return QStringLiteral("<child ended by signal %1>").arg(WTERMSIG(status));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return QStringLiteral("<child failed>");
    return QString::fromUtf8(message);
}

TEST_F(ExportTest, AFailingWriteLeavesNoPartOfTheFileUnderItsName) {
    // About 2 MB of text: the limit falls inside the walk, after pieces went to the file.
    const QString bigTable = QStringLiteral(
        "CREATE TABLE big (code INTEGER, name VARCHAR(100));"
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 20000)"
        " INSERT INTO big SELECT x, printf('%0100d', x) FROM n;");
    const struct {
        const char* what;
        QString sql;
        QString query;
        rlim_t limit;
        QByteArray earlier;  // a file of the same name from an earlier export
    } cases[] = {
        {"small file, no earlier file", kSmallTable, "SELECT * FROM small", 8, {}},
        {"small file, earlier file", kSmallTable, "SELECT * FROM small", 8, "1,one\r\n"},
        {"limit inside the walk", bigTable, "SELECT * FROM big", 1000000, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        openTable(c.sql, c.query);
        // Removes any file from the previous case so each case starts from its own setup.
        QFile::remove(expectedPath());
        if (!c.earlier.isEmpty()) {
            QFile earlier(expectedPath());
            ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
            earlier.write(c.earlier);
        }
        EXPECT_EQ(exportErrorPastFileSizeLimit(c.limit, [&] { return exportError(); }),
                  QStringLiteral("Stream write error: File too large"));
        const QStringList left =
            c.earlier.isEmpty() ? QStringList{} : QStringList{"Item20240305140709.TXT"};
        // Only the earlier file may remain, with its old bytes; no temporary file is left behind.
        EXPECT_EQ(txtFiles(), left);
        if (!c.earlier.isEmpty()) {
            EXPECT_EQ(readFile(expectedPath()), c.earlier);
        }
    }
}

// Two exports of one tab in the same second write under one name at once.
TEST_F(ExportTest, TwoWritersOfOneNameBothFinishAndTheLastRenameWins) {
    const QString path = expectedPath();
    // Each writer writes to its own temporary file, so the interleaved writes never mix.
    FileInOnePiece first(path);
    FileInOnePiece second(path);
    first.write("first\r\n");
    second.write("second\r\n");
    first.write("more\r\n");
    first.commit();
    // The first commit puts exactly the first writer's bytes under the name.
    EXPECT_EQ(readFile(path), "first\r\nmore\r\n");
    EXPECT_EQ(txtFiles().size(), 2) << "the second's temporary file stays its own";
    second.commit();
    // The later commit replaces the whole file and takes its temporary file with it.
    EXPECT_EQ(readFile(path), "second\r\n");
    EXPECT_EQ(txtFiles(), QStringList{QStringLiteral("Item20240305140709.TXT")});
}

}  // namespace
}  // namespace kelvara::test
