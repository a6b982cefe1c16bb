#include <sqlite3.h>
#include <sys/resource.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>
#include <csignal>

#include "BatchTestSupport.h"
#include "app/DBNavigator.h"
#include "app/FrmKelvara.h"
#include "batch/Tabs.h"
#include "db/packing/ImportLock.h"
#include "db/packing/PackingConnection.h"
#include "support/PackingFixture.h"
#include "text/Regional.h"

namespace kelvara::test {
namespace {

constexpr int kProducts = 20000;
constexpr int kOrderLines = 300;

// Enough products that two imports started together overlap; work orders on 2024-05-01.
QString erpRows() {
    return QStringLiteral(R"(
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = 0;
BEGIN
  WHILE (i < %1) DO BEGIN
    INSERT INTO PRODUCT (PROD_BARCODE, PROD_NAME) VALUES (LPAD(:i + 1, 6, '0'), 'Apple ' || :i);
    i = i + 1;
  END
  i = 0;
  WHILE (i < %2) DO BEGIN
    INSERT INTO ORDER_SUB (MASTERBILLID, PROD_BARCODE, SALE_PRICE, QTY, ITEM_COUNT)
        VALUES ('B1', LPAD(:i + 1, 6, '0'), 35, 2, 0);
    i = i + 1;
  END
END^
SET TERM ; ^
INSERT INTO CUSTOMER (CUST_ID, CUST_ID2, CUST_NAME) VALUES ('C1', '12', 'North');
INSERT INTO ORDER_MASTER (MASTERBILLID, CUST_ID, FR_DATE, PROJ_ID)
    VALUES ('B1', 'C1', '2024-05-01', 'C02');
)")
        .arg(kProducts)
        .arg(kOrderLines);
}

const char* const kPackingRows =
    "INSERT INTO ITEM (YOBIDASHI_CODE, SYO_NAME_1) VALUES (1, 'kept'), (2, 'old name');"
    "INSERT INTO [order] (plu_no, order_qty) VALUES ('100009', 1);";

QString orderDate() { return formatDateBoxDate(QDate(2024, 5, 1), RegionalSettings::fromSystem()); }

// The refusal of a run whose table the other run holds, naming that run's process unless it
// ended before it was asked about.
QRegularExpression lockedMessage(const QString& step, const QString& table) {
    return QRegularExpression(QStringLiteral("^%1: another import into %2 is running(: kelvara "
                                             "\\(process \\d+, user root\\)|\\.)\n$")
                                  .arg(step, table));
}

class SharedDatabaseTest : public AppTest {
protected:
    QString value(const QString& sql) const { return folder.query(sql).value(0); }
    // Rows whose key another row of the table holds too.
    QString doubledItems() const {
        return value(QStringLiteral("select count(*) - count(distinct YOBIDASHI_CODE) from ITEM"));
    }
    QStringList orderCodes() const {
        return folder.query(QStringLiteral("select plu_no from [order] order by rowid"));
    }

    BatchFolder folder{QString::fromUtf8(kPackingRows), erpRows()};
};

// A second program folder on the first one's packing database, with an ERP database of its own,
// as a second machine's or user's run would be: two embedded ERP engines do not share a file.
class SecondFolder : public BatchFolder {
public:
    SecondFolder(const BatchFolder& first) : BatchFolder({}, erpRows()) {
        writeDataLink(path(), first.database());
    }
};

// Each run either did its work or ended at once with the lock's message; never two at once.
TEST_F(SharedDatabaseTest, ImportsStartedTogetherStoreEveryKeyOnceAndNeverInterleave) {
    const SecondFolder second(folder);
    const QStringList firstOrders = orderCodes();
    QStringList oneImportsOrders;
    int orderImports = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const auto items = runProgramsAtOnce(
            {{folder.program(), {"import", "items"}}, {second.program(), {"import", "items"}}});
        int done = 0;
        for (const BatchRun& run : items) {
            if (run.exitCode == 0) {
                ++done;
                EXPECT_TRUE(run.out.startsWith(u"import items: ")) << run.out.toStdString();
            } else {
                EXPECT_EQ(run.exitCode, 1);
                EXPECT_TRUE(lockedMessage("import items", "ITEM").match(run.err).hasMatch())
                    << run.err.toStdString();
                EXPECT_EQ(run.out, QString());
            }
        }
        EXPECT_GE(done, 1);
        EXPECT_EQ(doubledItems(), u"0");
        // Items 1 and 2 are among the products.
        EXPECT_EQ(value(QStringLiteral("select count(*) from ITEM")), QString::number(kProducts));

        const QStringList orderArguments{"import", "orders", "--date", orderDate()};
        const auto orders = runProgramsAtOnce(
            {{folder.program(), orderArguments}, {second.program(), orderArguments}});
        for (const BatchRun& run : orders) {
            if (run.exitCode == 0) {
                ++orderImports;
            } else {
                EXPECT_EQ(run.exitCode, 1);
                EXPECT_TRUE(lockedMessage("import orders", "order").match(run.err).hasMatch())
                    << run.err.toStdString();
            }
        }
        // Every import's lines follow each other in the order of the query.
        const QStringList stored = orderCodes();
        ASSERT_EQ(stored.size(), firstOrders.size() + orderImports * kOrderLines);
        if (oneImportsOrders.isEmpty())
            oneImportsOrders = stored.mid(firstOrders.size(), kOrderLines);
        for (int i = 0; i < orderImports; ++i) {
            EXPECT_EQ(stored.mid(firstOrders.size() + i * kOrderLines, kOrderLines),
                      oneImportsOrders);
        }
    }
}

// The window holds the rows it read at start all day; the night's run imports meanwhile.
TEST_F(SharedDatabaseTest, TheWindowsImportAfterANightlyRunStoresNoKeyTwice) {
    TFormKelvara window(folder.path());
    showAndRead(window);
    ASSERT_EQ(window.dataSource().rowCount(), 2);

    const BatchRun night = runProgram(folder.program(), {"import", "items"});
    ASSERT_EQ(night.exitCode, 0) << night.err.toStdString();
    ASSERT_EQ(window.dataSource().rowCount(), 2) << "the window still shows what it read";

    QTest::mouseClick(child<QToolButton>(window, "SpeedButton1"), Qt::LeftButton);
    EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join(u'\n').toStdString();
    EXPECT_EQ(doubledItems(), u"0");
    EXPECT_EQ(value(QStringLiteral("select count(*) from ITEM")), QString::number(kProducts));
    EXPECT_EQ(window.dataSource().rowCount(), kProducts);
}

// The night's run clears ITEM and imports it again while the window holds the rows it read: the
// new rows take the old rows' rowids. The operator's edit, and his clear, of a row held from
// before store nothing and say so; the refresh shows the stored rows.
TEST_F(SharedDatabaseTest, TheWindowWritesNothingIntoRowsANightlyClearAndImportReplaced) {
    TFormKelvara window(folder.path());
    showAndRead(window);
    ASSERT_EQ(window.dataSource().rowCount(), 2);
    const BatchRun night =
        runProgram(folder.program(), {"clear", "items", "--yes", "import", "items"});
    ASSERT_EQ(night.exitCode, 0) << night.err.toStdString();
    const QStringList stored = tableRows(folder.database(), QStringLiteral("ITEM"));
    const QString notLocated = QStringLiteral(
        "Row cannot be located for updating. Some values may have been changed since it was "
        "last read.");

    DBNavigator* navigator = child<DBNavigator>(window, "DBNavigator1");
    // The buttons follow the table once the window takes input again.
    const auto press = [navigator](DBNavigator::Button which) {
        QCoreApplication::processEvents();
        ASSERT_TRUE(navigator->button(which)->isEnabled()) << which;
        navigator->button(which)->click();
    };
    PackingDataSet& table = window.currentTable();
    table.moveTo(1);
    press(DBNavigator::Edit);
    table.setText(u"SYO_NAME_1", QStringLiteral("typed"));
    press(DBNavigator::Post);
    EXPECT_EQ(errorTexts(), QStringList{notLocated});
    press(DBNavigator::Cancel);

    QTest::mouseClick(child<QToolButton>(window, "SpeedButton3"), Qt::LeftButton);
    // The clear names the row it stopped at, and what it deleted before.
    const QString clearStopped = QStringLiteral(
        "Row cannot be located for updating. Some values may have been changed since it was "
        "last read (YOBIDASHI_CODE 2). Nothing of this step was stored.");
    EXPECT_EQ(errorTexts(), (QStringList{notLocated, clearStopped}));
    const QStringList after = tableRows(folder.database(), QStringLiteral("ITEM"));
    EXPECT_TRUE(after == stored) << after.size() << " rows, " << stored.size() << " stored before";

    press(DBNavigator::Refresh);
    EXPECT_EQ(window.dataSource().rowCount(), kProducts);
    EXPECT_EQ(table.currentRow(), 1);  // rowid 2, where the second product now is
    EXPECT_EQ(table.value(table.fieldByName(u"YOBIDASHI_CODE")).toLongLong(), 2);
}

// While one import holds a table, an import into it changes nothing; the other tables are free.
TEST_F(SharedDatabaseTest, AnImportIntoATableAnotherImportHoldsEndsAtOnce) {
    PackingConnection connection;
    connection.setConnectionString(packingConnectionString(folder.path()));
    connection.open();
    const struct {
        const char* step;
        const char* table;
        const char* otherStep;
    } cases[] = {
        {"items", "ITEM", "stores"}, {"stores", "shop", "orders"}, {"orders", "order", "items"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        const QStringList before = tableRows(folder.database(), QString::fromLatin1(c.table));
        const ImportLock running(connection, QString::fromLatin1(c.table));
        const BatchRun refused =
            runProgram(folder.program(), {"import", c.step, "--date", orderDate()});
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(refused.out, QString());
        EXPECT_EQ(refused.err,
                  QStringLiteral("import %1: another import into %2 is running: %3\n")
                      .arg(QLatin1String(c.step), QLatin1String(c.table), thisProcessText()));
        EXPECT_EQ(tableRows(folder.database(), QString::fromLatin1(c.table)), before);
        const BatchRun other = runProgram(folder.program(), {"import", c.otherStep});
        EXPECT_EQ(other.exitCode, 0) << other.err.toStdString();
    }
}

// Each round from a file in rollback mode, as a fresh packing database comes: both programs
// ask for the switch to WAL at once, and both go on.
TEST_F(SharedDatabaseTest, TwoExportsInOneSecondBothSucceed) {
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(folder.database().toUtf8().constData(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        const auto runs = runProgramsAtOnce(
            {{folder.program(), {"export", "items"}}, {folder.program(), {"export", "items"}}});
        for (const BatchRun& run : runs) EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        const QDir txt(folder.path() + QStringLiteral("/txt"));
        const QStringList files = txt.entryList(QDir::Files | QDir::Hidden);
        EXPECT_FALSE(files.isEmpty());
        for (const QString& name : files) {
            EXPECT_TRUE(name.startsWith(u"Item")) << name.toStdString();
            EXPECT_EQ(folder.exportFile(name).count("\r\n"), 2) << name.toStdString();
            QFile::remove(txt.filePath(name));
        }
    }
}

// As under "prlimit --fsize": the kernel's signal would end the run without a word, leaving the
// temporary file.
TEST_F(SharedDatabaseTest, AnExportPastTheFileSizeLimitEndsWithTheSystemsReason) {
    ASSERT_EQ(runProgram(folder.program(), {"import", "items"}).exitCode, 0);
    const BatchRun limited = runProgram(folder.program(), {"export", "items"}, [] {
        std::signal(SIGXFSZ, SIG_DFL);
        const rlimit fileSize{1000000, 1000000};  // less than the file
        setrlimit(RLIMIT_FSIZE, &fileSize);
    });
    EXPECT_EQ(limited.exitCode, 1);
    EXPECT_EQ(limited.err, QStringLiteral("export items: Stream write error: File too large.\n"));
    EXPECT_TRUE(QDir(folder.path() + QStringLiteral("/txt"))
                    .entryList(QDir::Files | QDir::Hidden)
                    .isEmpty());
}

// A file that is no packing database stays as it is, byte for byte, and gets no companions.
TEST_F(SharedDatabaseTest, AFailedRunLeavesAFileWithoutPackingTablesUntouched) {
    const struct {
        const char* what;
        std::function<void(const QString&)> make;
    } cases[] = {
        {"zero bytes",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
         }},
        {"another program's database",
         [](const QString& path) {
             QFile::remove(path);
             createPackingDatabase(path);
             runProgram(QStringLiteral("sqlite3"),
                        {path,
                         "DROP TABLE ITEM; DROP TABLE shop; DROP TABLE [order];"
                         " CREATE TABLE notes (text);"});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.make(folder.database());
        QFile file(folder.database());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        const QStringList filesBefore = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
        for (const QStringList& step :
             {QStringList{"import", "items"}, {"export", "items"}, {"clear", "items", "--yes"}}) {
            const BatchRun failed = runProgram(folder.program(), step);
            EXPECT_EQ(failed.exitCode, 1);
            EXPECT_EQ(failed.err,
                      step.mid(0, 2).join(u' ') + QStringLiteral(": no such table: ITEM.\n"));
        }
        file.seek(0);
        EXPECT_EQ(file.readAll(), before);
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), filesBefore);
    }
}

}  // namespace
}  // namespace kelvara::test
