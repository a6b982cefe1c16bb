/*
 * Tests createErpDatabase, which builds a new database file from a script and runs the script's
 * statements one at a time. The results are then read back through ErpConnection and ErpQuery. The
 * cases cover how the script is split into statements when terminators sit in strings or comments
 * or under SET TERM. They also cover that an existing file is left untouched, that a failing
 * statement reports the server's own message, and that the demo script loads. Each test creates
 * its database in a TempFolder and points the ERP configuration at it with writeErpConfig before
 * connecting.
 */
#include <gtest/gtest.h>

#include <QDate>
#include <QFile>

#include "ErpTestSupport.h"
#include "db/erp/ErpConnection.h"
#include "db/erp/ErpQuery.h"
#include "db/erp/ErpScript.h"
#include "import/ErpQueries.h"
#include "support/ErpFixture.h"
#include "support/TempFolder.h"
#include "util/Error.h"

using namespace kelvara;

TEST(ErpScript, RunsStatementsWithPsqlBlocksQuotesAndComments) {
    test::TempFolder folder;
    const QString db = folder.file(QStringLiteral("script.fdb"));
    // The script puts terminators inside a line comment, a block comment and a quoted string, and
    // escapes a quote by doubling it. It switches the terminator to ^ so that the trigger body's
    // semicolons stay inside one statement, then switches it back. The last statement has no
    // terminator and must still run.
    createErpDatabase(test::erpClientLibrary(), db, QStringLiteral(R"(
        CREATE TABLE T (ID INTEGER, S VARCHAR(20)); -- a comment; with a terminator
        /* block; comment */
        INSERT INTO T VALUES (1, 'a;b');
        INSERT INTO T VALUES (2, 'it''s');
        SET TERM ^ ;
        CREATE TRIGGER T_BI FOR T BEFORE INSERT AS
        BEGIN
            NEW.S = NEW.S || '!';
        END^
        SET TERM ; ^
        INSERT INTO T VALUES (3, '蘋果')
    )"));
    test::writeErpConfig(folder.path(), db);
    ErpConnection connection(folder.path());
    ErpQuery query(connection, QStringLiteral("ClientDataSet1"), RegionalSettings{});
    query.setCommandText(QStringLiteral("SELECT S FROM T ORDER BY ID"));
    query.open();
    QList<QByteArray> texts;
    // fieldText gives each value as stored bytes, read in ID order.
    for (; !query.eof(); query.next()) texts.append(query.fieldText(u"S"));
    // The trigger runs only for inserts made after it exists, so only the third row gains the '!'.
    // The first two prove that the ';' and the doubled quote came through as literal text.
    EXPECT_EQ(texts, (QList<QByteArray>{"a;b", "it's", "\xc4\xab\xaa\x47!"}));
}

TEST(ErpScript, NeverOverwritesAnExistingFile) {
    test::TempFolder folder;
    const QString path = folder.file(QStringLiteral("taken.fdb"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep");
    }
    // With an empty script, the call must fail naming the path, and the earlier four bytes must
    // still be there afterwards.
    EXPECT_EQ(test::errorOf([&] { createErpDatabase(test::erpClientLibrary(), path, {}); }),
              QStringLiteral("Database file '%1' already exists").arg(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "keep");
}

TEST(ErpScript, AFailingStatementGivesTheServersText) {
    test::TempFolder folder;
    const QString message = test::errorOf([&] {
        // The second statement misspells TABLE, so the parser rejects it; only a fragment of the
        // server's text is checked.
        createErpDatabase(
            test::erpClientLibrary(), folder.file(QStringLiteral("bad.fdb")),
            QStringLiteral("CREATE TABLE T (ID INTEGER);\nCREATE TABEL U (ID INTEGER);"));
    });
    EXPECT_TRUE(message.contains(QStringLiteral("Token unknown"))) << message.toStdString();
}

TEST(ErpScript, DemoDataLoadsOverTheSharedTables) {
    // KELVARA_SOURCE_DIR locates the demo script in the source tree.
    QFile demo(QStringLiteral(KELVARA_SOURCE_DIR "/batch/demo/erp-demo.sql"));
    ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
    test::TempFolder folder;
    const QString db = test::createErpDatabase(folder.path(), QStringLiteral("demo"),
                                               QString::fromUtf8(demo.readAll()));
    test::writeErpConfig(folder.path(), db);
    ErpConnection connection(folder.path());
    ErpQuery query(connection, QStringLiteral("ClientDataSet1"), RegionalSettings{});
    query.setCommandText(kItemQuery);
    query.open();
    EXPECT_GE(query.recordCount(), 24);

    query.close();
    query.setCommandText(QStringLiteral(
        "select count(*) as N from ORDER_MASTER b where b.FR_DATE=? and b.PROJ_ID='C02'"));
    // The parameter is today's date as yyyy/MM/dd. The count is nonzero only if the demo data
    // gives project C02 orders dated today.
    query.setParam(0, QDate::currentDate().toString(QStringLiteral("yyyy/MM/dd")).toLatin1());
    query.open();
    EXPECT_NE(query.fieldText(u"N"), "0");
}
