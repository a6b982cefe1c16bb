/*
 * Tests the program's batch mode by running a copy of it in a prepared folder and checking its
 * exit code, standard output, standard error, tables and export files. The fixture builds a fresh
 * BatchFolder from the packing rows and the ERP rows for each test. The first test also replays
 * the same steps through the window's buttons on a second folder and compares both folders' tables
 * and exports byte for byte. The remaining tests cover help, refused arguments (exit code 2,
 * nothing done), failing steps (exit code 1, earlier steps kept), clear, and the progress a
 * terminal on standard error shows.
 */
#include <fcntl.h>
#include <unistd.h>

#include <QCheckBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <cerrno>
#include <cstdlib>

#include "BatchTestSupport.h"
#include "app/FrmKelvara.h"
#include "app/MaskEdit.h"
#include "support/ErpFixture.h"
#include "support/FixedClock.h"
#include "text/Regional.h"

namespace kelvara::test {
namespace {

// One item to update, one to keep, one work order from before.
const char* const kPackingRows =
    "INSERT INTO ITEM (YOBIDASHI_CODE, SYO_NAME_1) VALUES (1, 'kept'), (2, 'old name');"
    "INSERT INTO shop (TENPO_CODE, TENPO_NAME) VALUES (7, '中山店');"
    "INSERT INTO [order] (plu_no, order_qty) VALUES ('100009', 1);";

// Products to upsert and to skip; work orders of the day and of the next.
const char* const kErpRows =
    "INSERT INTO PRODUCT (PROD_BARCODE, PROD_NAME) VALUES ('100001', '  Apple 2kg');"
    "INSERT INTO PRODUCT (PROD_BARCODE, PROD_NAME) VALUES ('000002', '蘋果');"
    "INSERT INTO PRODUCT (PROD_BARCODE, PROD_NAME) VALUES ('000000', 'skipped');"
    "INSERT INTO PRODUCT (PROD_BARCODE, PROD_NAME) VALUES ('1000001', 'too long');"
    "INSERT INTO CUSTOMER (CUST_ID, CUST_ID2, CUST_NAME) VALUES ('C1', '12', '中山店');"
    "INSERT INTO CUSTOMER (CUST_ID, CUST_ID2, CUST_NAME) VALUES ('C2', '15', '信義店');"
    "INSERT INTO ORDER_MASTER (MASTERBILLID, CUST_ID, FR_DATE, PROJ_ID) "
    "VALUES (1, 'C1', '2024-03-05', 'C02');"
    "INSERT INTO ORDER_MASTER (MASTERBILLID, CUST_ID, FR_DATE, PROJ_ID) "
    "VALUES (2, 'C2', '2024-03-05', 'C02');"
    "INSERT INTO ORDER_MASTER (MASTERBILLID, CUST_ID, FR_DATE, PROJ_ID) "
    "VALUES (3, 'C1', '2024-03-06', 'C02');"
    "INSERT INTO ORDER_SUB (MASTERBILLID, PROD_BARCODE, SALE_PRICE, QTY, ITEM_COUNT) "
    "VALUES (1, '100001', 35, 3, 0);"
    "INSERT INTO ORDER_SUB (MASTERBILLID, PROD_BARCODE, SALE_PRICE, QTY, ITEM_COUNT) "
    "VALUES (2, '100001', 35, 2, 4);"
    "INSERT INTO ORDER_SUB (MASTERBILLID, PROD_BARCODE, SALE_PRICE, QTY, ITEM_COUNT) "
    "VALUES (2, '000002', 20.5, 1, 0);"
    "INSERT INTO ORDER_SUB (MASTERBILLID, PROD_BARCODE, SALE_PRICE, QTY, ITEM_COUNT) "
    "VALUES (3, '000002', 20, 9, 0);";

// The packing tables compared between the batch folder and the window's folder; tableRows brackets
// each name, so "order" needs no quoting here.
const QStringList kTables{QStringLiteral("ITEM"), QStringLiteral("shop"), QStringLiteral("order")};

// Master bills 1 and 2 carry this day and bill 3 the next, so an import for it takes the three
// ORDER_SUB rows of bills 1 and 2. The text follows the system's regional date separator, as
// MaskEdit1 would show it.
QString orderDate() { return formatDateBoxDate(QDate(2024, 3, 5), RegionalSettings::fromSystem()); }

class BatchRunTest : public AppTest {
protected:
    // The program is started from its copy inside the folder, since it takes its folder from its
    // own path.
    BatchRun run(const QStringList& arguments) { return runProgram(folder.program(), arguments); }
    // Returns the first value of the single count row as text; callers write [order] because order
    // is an SQL keyword.
    QString count(const char* table) const {
        return folder.query(QStringLiteral("select count(*) from %1").arg(QLatin1String(table)))
            .value(0);
    }
    // The start standard error must have for a refused argument: the reason after the program
    // name, then the usage line.
    QString usageAfter(const QString& reason) const {
        return QStringLiteral("kelvara: ") + reason + QStringLiteral("\nUsage: kelvara STEP");
    }

    // Built anew for each test, so every test starts from the same rows and an empty txt folder.
    BatchFolder folder{QString::fromUtf8(kPackingRows), QString::fromUtf8(kErpRows)};
};

// The night's run gives what the operator's clicks give on the same data.
TEST_F(BatchRunTest, ANightlyRunMatchesTheWindowsButtons) {
    // Items are exported with a header line and orders without one, matching CheckBox1's state in
    // the window's replay below.
    const BatchRun batch = run({"import", "items", "export", "items", "--header", "import",
                                "orders", "--date", orderDate(), "export", "orders"});
    ASSERT_EQ(batch.exitCode, 0) << batch.err.toStdString();
    EXPECT_EQ(batch.err, QString());
    const QStringList files = folder.exportFiles();
    ASSERT_EQ(files.size(), 2);
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^Item\\d{14}\\.TXT$")).match(files[0]).hasMatch());
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^Order\\d{14}\\.TXT$")).match(files[1]).hasMatch());
    const QString txt = folder.canonicalPath() + QStringLiteral("/txt/");
    // ITEM starts with two rows and the import writes two, one of them onto an existing code, so
    // the export counts three. The order table starts with one row and gains three, so its export
    // counts four.
    EXPECT_EQ(batch.out, QStringLiteral("import items: 2 rows written to ITEM\n"
                                        "export items: 3 rows written to %1%2\n"
                                        "import orders: 3 rows written to order\n"
                                        "export orders: 4 rows written to %1%3\n")
                             .arg(txt, files[0], files[1]));

    // A second folder with the same packing rows whose ERP configuration names the batch folder's
    // ERP database, so the window reads the same products and work orders.
    ProgramFolder windowFolder{QString::fromUtf8(kPackingRows)};
    writeErpConfig(windowFolder.path(), folder.erpDatabase());
    QDir(windowFolder.path()).mkdir(QStringLiteral("txt"));
    {
        // On the day the batch run wrote as the work orders' route number, whenever it ran.
        const QString routeDay =
            folder.query(QStringLiteral("select route_no from [order] order by rowid desc limit 1"))
                .value(0);
        // Noon on that day of March: the window then writes the same route number as the batch
        // run.
        const FixedClock clock(QDateTime(QDate(2024, 3, routeDay.toInt()), QTime(12, 0)));
        TFormKelvara window(windowFolder.path(), RegionalSettings::fromSystem(), &clock);
        showAndRead(window);
        const auto click = [&](const char* button) {
            QTest::mouseClick(child<QToolButton>(window, button), Qt::LeftButton);
        };
        // The clicks take the batch run's steps in the same order: items import, items export with
        // the header box checked, then on the third page an orders import for the same date text
        // and an orders export with the box cleared.
        click("SpeedButton1");
        child<QCheckBox>(window, "CheckBox1")->setChecked(true);
        click("SpeedButton2");
        child<QTabWidget>(window, "PageControl1")->setCurrentIndex(2);
        child<MaskEdit>(window, "MaskEdit1")->setText(orderDate());
        click("SpeedButton1");
        child<QCheckBox>(window, "CheckBox1")->setChecked(false);
        click("SpeedButton2");
        // An empty list means the window showed no message box during the four steps.
        EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join(u'\n').toStdString();
    }
    for (const QString& table : kTables) {
        // tableRows includes each value's storage type, so a value stored as text where the batch
        // run stored a number would differ.
        EXPECT_EQ(tableRows(folder.database(), table), tableRows(windowFolder.database(), table))
            << table.toStdString();
    }
    // Names are sorted, so the Item file comes before the Order file in both lists; the files are
    // compared by position, since their digits need not agree.
    const QStringList windowFiles =
        QDir(windowFolder.path() + QStringLiteral("/txt")).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(windowFiles.size(), 2);
    for (int i = 0; i < 2; ++i) {
        QFile windowFile(windowFolder.path() + QStringLiteral("/txt/") + windowFiles[i]);
        ASSERT_TRUE(windowFile.open(QIODevice::ReadOnly));
        EXPECT_EQ(folder.exportFile(files[i]), windowFile.readAll()) << files[i].toStdString();
    }
    EXPECT_TRUE(folder.exportFile(files[0]).startsWith("YOBIDASHI_CODE,"));
    // Four lines: the order row from before plus the three imported, and no header.
    EXPECT_EQ(folder.exportFile(files[1]).count("\r\n"), 4);
}

TEST_F(BatchRunTest, HelpPrintsTheUsage) {
    // A --help after a step still prints only the usage; the unchanged ITEM count shows the import
    // step never ran.
    for (const QStringList& arguments :
         {QStringList{"--help"}, QStringList{"import", "items", "--help"}}) {
        const BatchRun help = run(arguments);
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage: kelvara STEP [STEP...]\n")))
            << help.out.toStdString();
        EXPECT_TRUE(help.out.contains(QStringLiteral("clear TABLE --yes")));
        EXPECT_TRUE(help.out.contains(QStringLiteral("--erp-timeout SECONDS")));
        EXPECT_EQ(help.err, QString());
    }
    EXPECT_EQ(count("ITEM"), u"2");
}

// Every argument is checked before any step runs: nothing is done.
TEST_F(BatchRunTest, WrongArgumentsPrintTheReasonAndTheUsage) {
    struct Case {
        QStringList arguments;
        QString reason;
    };
    const QString date = orderDate();
    // Character 4 is the separator after the four-digit year; it is replaced by '/' unless it
    // already is '/', then by '-'. For example "2024/03/05" becomes "2024-03-05".
    const QString otherSeparator = QString(date).replace(date[4], u'/' == date[4] ? u'-' : u'/');
    // Table names are lower-case words only, options go after their step, clear needs --yes, and
    // --erp-timeout may stand anywhere but once, with a whole number of seconds of 1 or more.
    const Case cases[] = {
        {{"import", "goods"}, "import: unknown table \"goods\" (items, stores or orders)"},
        {{"import", "items", "import", "ITEM"},
         "import: unknown table \"ITEM\" (items, stores or orders)"},
        {{"export"}, "export: the table is missing"},
        {{"print", "items"}, "unknown step \"print\""},
        {{"--header", "export", "items"}, "unknown step \"--header\""},
        {{"export", "items", "--yes"}, "export items: unknown option \"--yes\""},
        {{"export", "items", "--header", "--header"}, "export items: --header given twice"},
        {{"import", "orders", "--date"}, "import orders: --date needs a text"},
        {{"import", "items", "import", "orders", "--date", "2024/3/5"},
         QStringLiteral("import orders: --date \"2024/3/5\" is no date box text (YYYY%1MM%1DD)")
             .arg(date[4])},
        {{"import", "orders", "--date", otherSeparator},
         QStringLiteral("import orders: --date \"%1\" is no date box text (YYYY%2MM%2DD)")
             .arg(otherSeparator, date[4])},
        {{"import", "items", "clear", "items"},
         "clear items: refused without --yes, nothing deleted"},
        {{"import", "items", "--erp-timeout"},
         "--erp-timeout needs a number of seconds, 1 or more"},
        {{"--erp-timeout", "0", "import", "items"},
         "--erp-timeout needs a number of seconds, 1 or more"},
        {{"--erp-timeout", "2s", "import", "items"},
         "--erp-timeout needs a number of seconds, 1 or more"},
        {{"--erp-timeout", "5", "import", "items", "--erp-timeout", "5"},
         "--erp-timeout given twice"},
    };
    for (const Case& c : cases) {
        const BatchRun wrong = run(c.arguments);
        EXPECT_EQ(wrong.exitCode, 2) << c.arguments.join(u' ').toStdString();
        EXPECT_TRUE(wrong.err.startsWith(usageAfter(c.reason))) << wrong.err.toStdString();
        EXPECT_EQ(wrong.out, QString());
    }
    EXPECT_EQ(tableRows(folder.database(), QStringLiteral("ITEM")).size(), 2);
    EXPECT_EQ(count("[order]"), u"1");
    EXPECT_TRUE(folder.exportFiles().isEmpty());
}

// A step's error ends the run with the step and the error box's text on one line; the steps
// before it stay done.
TEST_F(BatchRunTest, AnErrorEndsTheRunWithTheStandardErrorText) {
    // prepare changes the folder before the run; out is the standard output of the steps done
    // before the failing one.
    struct Case {
        const char* what;
        std::function<void()> prepare;
        QStringList arguments;
        QString out;
        QString errorStart;
    };
    // The program reports paths in its own folder with links resolved, so the expected texts use
    // the canonical path.
    const QString path = folder.canonicalPath();
    // The cases run in order on one folder and each prepare stays in effect, so a case can depend
    // on what the cases before it removed.
    const Case cases[] = {
        {"no fallback folder",
         [&] { QDir(folder.path()).rmdir(QStringLiteral("txt")); },
         {"clear", "stores", "--yes", "export", "stores"},
         "clear stores: 1 row deleted from shop\n",
         QStringLiteral("export stores: Cannot create file \"%1/txt/Shop").arg(path)},
        {"no connections file",
         [&] { QFile::remove(folder.path() + QStringLiteral("/dbxconnections.ini")); },
         {"import", "stores"},
         {},
         QStringLiteral(
             "import stores: Driver/Connection Registry File '%1/dbxconnections.ini' not found.\n")
             .arg(path)},
        {"a year digit missing",
         {},
         {"import", "orders", "--date", QString(orderDate()).replace(0, 2, QStringLiteral("  "))},
         {},
         "import orders: Invalid input value.  Use escape key to abandon changes.\n"},
        {"no data link file",
         [&] { QFile::remove(folder.path() + QStringLiteral("/dblink.udl")); },
         // Without it the program's own folder is no program folder any more.
         {"--folder", path, "clear", "items", "--yes"},
         {},
         // Connecting comes before the first step, as in the window's creation.
         QStringLiteral(
             "clear items: Data link file \"%1/dblink.udl\" not found. kelvara-demo-data "
             "lays out a demo folder; man kelvara tells what the file holds.\n")
             .arg(path)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.prepare) c.prepare();
        const BatchRun failed = run(c.arguments);
        // Exit code 1 marks a failed step, as opposed to 2 for refused arguments.
        EXPECT_EQ(failed.exitCode, 1);
        EXPECT_EQ(failed.out, c.out);
        EXPECT_TRUE(failed.err.startsWith(c.errorStart)) << failed.err.toStdString();
        EXPECT_TRUE(failed.err.endsWith(u".\n")) << failed.err.toStdString();
        // The error takes exactly one line, ending in a full stop.
        EXPECT_EQ(failed.err.count(u'\n'), 1) << failed.err.toStdString();
    }
    // Only the first case's clear stores took effect, emptying shop; the items and orders stay as
    // the fixture left them.
    EXPECT_EQ(tableRows(folder.database(), QStringLiteral("ITEM")).size(), 2);
    EXPECT_EQ(count("[order]"), u"1");
    EXPECT_EQ(count("shop"), u"0");
}

TEST_F(BatchRunTest, AnUnreachableErpDatabaseNamesItAndKeepsThePassword) {
    // The ERP configuration now names a file that does not exist, with a password that must not
    // appear in any output.
    writeErpConfig(folder.path(), folder.path() + QStringLiteral("/missing.fdb"),
                   QStringLiteral("s3cret"));
    // The first step needs only the packing database and succeeds; the import fails on the ERP
    // connection, and the third step never starts.
    const BatchRun failed = run({"export", "items", "import", "items", "export", "items"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(failed.out.startsWith(QStringLiteral("export items: 2 rows written to ")));
    EXPECT_EQ(failed.out.count(u'\n'), 1) << "the steps after the error do not run";
    EXPECT_TRUE(failed.err.contains(u"missing.fdb")) << failed.err.toStdString();
    // The ERP server's lines of one error make one line.
    EXPECT_TRUE(failed.err.startsWith(u"import items: ")) << failed.err.toStdString();
    EXPECT_EQ(failed.err.count(u'\n'), 1) << failed.err.toStdString();
    EXPECT_FALSE(failed.err.contains(u"s3cret"));
    // Only the first step's export exists.
    EXPECT_EQ(folder.exportFiles().size(), 1);
}

TEST_F(BatchRunTest, ClearDeletesOnlyTheNamedTablesRows) {
    // The first clear deletes the fixture's single order row and the second finds none, which also
    // shows "row" for 1 and "rows" for 0.
    const BatchRun cleared = run({"clear", "orders", "--yes", "clear", "orders", "--yes"});
    EXPECT_EQ(cleared.exitCode, 0) << cleared.err.toStdString();
    EXPECT_EQ(cleared.out, QStringLiteral("clear orders: 1 row deleted from order\n"
                                          "clear orders: 0 rows deleted from order\n"));
    EXPECT_EQ(count("[order]"), u"0");
    EXPECT_EQ(count("ITEM"), u"2");
    EXPECT_EQ(count("shop"), u"1");
}

// Rows done show on a terminal's standard error and are gone before each step's line.
TEST_F(BatchRunTest, ATerminalShowsEachStepsRowsWhileItRuns) {
    // Opens a pseudo-terminal whose slave side becomes the program's standard error, while
    // standard output stays the pipe QProcess reads.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = ::open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    const BatchRun shown = runProgram(
        folder.program(), {"import", "items", "export", "items", "clear", "items", "--yes"},
        [terminal] { dup2(terminal, STDERR_FILENO); });
    ::close(terminal);
    // Without O_NONBLOCK the last read would wait for input; this way the loop ends once
    // everything the program wrote has been read.
    fcntl(master, F_SETFL, O_NONBLOCK);
    QByteArray written;
    char buffer[4096];
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) written.append(buffer, n);
    ::close(master);

    EXPECT_EQ(shown.exitCode, 0);
    // The three step lines still go to standard output, not to the terminal.
    EXPECT_EQ(shown.out.count(u'\n'), 3) << shown.out.toStdString();
    for (const char* step : {"import items", "export items", "clear items"}) {
        const QString pattern =
            QStringLiteral("^(\\r%1: \\d+ rows?)+\\r +\\r").arg(QLatin1String(step));
        const QRegularExpressionMatch match =
            QRegularExpression(pattern).match(QString::fromUtf8(written));
        ASSERT_TRUE(match.hasMatch()) << step << ": " << written.toStdString();
        written.remove(0, match.capturedLength());
    }
    // Nothing else was written to the terminal, for example no error text.
    EXPECT_EQ(written, QByteArray());
}

}  // namespace
}  // namespace kelvara::test
