#include <gtest/gtest.h>

#include <QSet>
#include <QStringList>
#include <iterator>
#include <span>

#include "ImportFixture.h"
#include "import/ImportColumn.h"
#include "import/ToFullWidth.h"
#include "text/CodePage.h"

using namespace kelvara;

namespace {

class ItemImportTest : public ::testing::Test, protected test::ImportFixture {};

QString insertProduct(const QString& barcodeLiteral, const QString& nameLiteral) {
    return QStringLiteral("INSERT INTO PRODUCT (PROD_BARCODE, PROD_NAME) VALUES (%1, %2);\n")
        .arg(barcodeLiteral, nameLiteral);
}

// Every column of the ITEM row the import writes for barcode 012345 named "Apple".
const QString kApple12345 =
    QStringList{
        "12345",  // YOBIDASHI_CODE
        "0",     "0",          "0",
        "0",     "0",          "0",
        "1",     "0",          "0",  // KAKO_DATE .. TRAY_NUMBER
        "1",     "1",          "1",
        "1",     "0",          "1",
        "1",     "1",  // HARIKI_TAKASA .. SYOMI_FLG
        "9999",  "0",          "0",
        "0",  // KAKO_TIME .. FIL_1
        "1",     "1",          "200123450000",
        "0",  // POS group 1
        "1",     "1",          "",
        "0",     "1",          "1",
        "",      "0",  // POS groups 2, 3
        "1",     "2",          "",
        "0",     "1",          "2",
        "",      "0",  // POS groups 4, 5
        "0",     "0",          "0",
        "0",     "1",          "1",  // ICATCH_IMAGE .. KEIRYO_KBN
        "0",     "0",          "0",
        "0",     "0",          "0",
        "0",     "0",          "0",
        "0",     "0",          "1",  // BAI_TANKA .. INJI_DANSU
        "2",     "Ａｐｐｌｅ",       // name line 1
        "0",     "",           "0",
        "",      "0",          "",
        "0",     "",           "0",
        "",      "0",          "",  // name lines 2 .. 7
        "0",     "",           "0",
        "",      "0",          "",
        "0",     "",           "0",
        "",      "0",          "",  // name lines 8 .. 13
        "0",     "",           "0",
        "",      "0",          "",
        "0",     "",           "0",
        "",  // name lines 14 .. 18
    }
        .join(u'|');

}  // namespace

TEST_F(ItemImportTest, BarcodesReadingAsNonZeroIntegersBecomeItemRows) {
    const struct {
        const char* barcode;  // SQL literal
        int code;             // 0: no row
    } cases[] = {
        {"'012345'", 12345}, {"'-12346'", -12346}, {"'+12347'", 12347}, {"' 12348'", 12348},
        {"'000000'", 0},     {"'A12345'", 0},      {"NULL", 0},         {"'12345 '", 0},
        {"'1.2345'", 0},     {"'$00FFF'", 4095},   {"'x0FFFF'", 65535}, {"'0X1000'", 4096},
        {"'X00011'", 17},    {"'-$FFFF'", -65535}, {"'0x'", 0},         {"'1234567'", 0},
        {"'蘋果汁'", 0},  // six bytes, three characters
    };
    QString sql;
    for (const auto& c : cases) {
        sql += insertProduct(QString::fromUtf8(c.barcode), QStringLiteral("'n'"));
    }
    erpData(sql);
    packingData();
    const int written = import(0);

    int expectedRows = 0;
    for (const auto& c : cases) {
        if (c.code != 0) {
            ++expectedRows;
            const QString barcode = QString::fromUtf8(c.barcode).mid(1).chopped(1);
            EXPECT_EQ(stored(QStringLiteral("select POS_CODE_1 from ITEM where YOBIDASHI_CODE=%1")
                                 .arg(c.code)),
                      QStringLiteral("20") + barcode + QStringLiteral("0000"))
                << c.barcode;
        }
    }
    EXPECT_EQ(written, expectedRows);
    EXPECT_EQ(stored(QStringLiteral("select count(*) from ITEM")), QString::number(expectedRows));
}

TEST_F(ItemImportTest, CodesReadAlikeEndAsOneRowWithTheLaterValues) {
    // In barcode order: " 12345", "+12345", "012345".
    erpData(insertProduct("'012345'", "'Apple'") + insertProduct("'+12345'", "'Pear'") +
            insertProduct("' 12345'", "'Plum'"));
    packingData();
    EXPECT_EQ(import(0), 3);
    EXPECT_EQ(stored(QStringLiteral("select * from ITEM")), kApple12345);
}

TEST_F(ItemImportTest, OverwritesEveryColumnOfTheFirstRowOfTheCodeAndLeavesOtherRows) {
    erpData(insertProduct("'012345'", "'Apple'") + insertProduct("'055555'", "'Fig'"));
    // Row 12345 holds other values in every column, as if changed by hand.
    QString existing;
    for (int code : {12345, 55555, 55555, 77777}) {
        existing += QStringLiteral("INSERT INTO ITEM (YOBIDASHI_CODE) VALUES (%1);").arg(code);
    }
    packingData(existing +
                "UPDATE ITEM SET KAKO_DATE=7, KOTEI_SURYO=7, KAKO_TIME=1200, POS_CODE_1='x', "
                "POS_CODE_5='x', MOJI_SIZE_18=7, SYO_NAME_1='x', SYO_NAME_18='x', INJI_DANSU=7;");
    const QString untouched = stored(QStringLiteral("select * from ITEM where rowid in (3, 4)"));

    EXPECT_EQ(import(0), 2);
    EXPECT_EQ(stored(QStringLiteral("select * from ITEM where rowid=1")), kApple12345);
    EXPECT_EQ(stored(QStringLiteral("select SYO_NAME_1 from ITEM where rowid=2")), u"Ｆｉｇ");
    EXPECT_EQ(stored(QStringLiteral("select * from ITEM where rowid in (3, 4)")), untouched)
        << "the second row of code 55555 and a code the ERP does not give";
    EXPECT_EQ(stored(QStringLiteral("select count(*) from ITEM")), u"4");

    const QString afterFirst = stored(QStringLiteral("select rowid, * from ITEM"));
    EXPECT_EQ(import(0), 2);
    EXPECT_EQ(stored(QStringLiteral("select rowid, * from ITEM")), afterFirst);
}

// Rows after the first take their constants from the row before: a row changed by hand that
// comes after a new row, and a new row after it, must still get every column.
TEST_F(ItemImportTest, EveryRowGetsEveryColumnWhateverTheRowBeforeWas) {
    erpData(insertProduct("'011111'", "'Fig'") + insertProduct("'012345'", "'Apple'") +
            insertProduct("'013333'", "'Plum'"));
    packingData(
        "INSERT INTO ITEM (YOBIDASHI_CODE) VALUES (12345);"
        "UPDATE ITEM SET KAKO_DATE=7, KOTEI_SURYO=7, KAKO_TIME=1200, POS_CODE_1='x', "
        "POS_CODE_5='x', MOJI_SIZE_18=7, SYO_NAME_1='x', SYO_NAME_18='x', INJI_DANSU=7;");
    EXPECT_EQ(import(0), 3);
    EXPECT_EQ(stored(QStringLiteral("select * from ITEM where YOBIDASHI_CODE=12345")), kApple12345);
    QString plum = kApple12345;
    plum.replace(QStringLiteral("12345"), QStringLiteral("13333"))
        .replace(QStringLiteral("Ａｐｐｌｅ"), QStringLiteral("Ｐｌｕｍ"));
    EXPECT_EQ(stored(QStringLiteral("select * from ITEM where YOBIDASHI_CODE=13333")), plum);
}

TEST_F(ItemImportTest, NameIsCutTo48BytesTrimmedAndWidened) {
    const QString chinese24 = QString(24, QChar(u'蘋'));
    const struct {
        QString name;  // SQL literal
        QString line;
    } cases[] = {
        {"'  Apple 2kg'", "Ａｐｐｌｅ　２ｋｇ"},
        {"NULL", ""},
        {"''", ""},
        {"'" + QString(60, u'x') + "'", QString(48, u'ｘ')},
        {"'" + QString(10, u' ') + QString(50, u'x') + "'", QString(38, u'ｘ')},
        // 49 bytes: the 48th is the lead byte of the 24th 蘋, which the cut drops.
        {"'a" + chinese24 + "'", QStringLiteral("ａ") + QString(23, QChar(u'蘋'))},
        {"'\t蘋果 \r'", "蘋果"},
        {"'a\"b''c[d]e^f`g'", "ａ\"ｂ'ｃ[ｄ]ｅ^ｆ`ｇ"},
    };
    QString sql;
    int barcode = 100001;
    for (const auto& c : cases) {
        sql += insertProduct(QStringLiteral("'%1'").arg(barcode++), c.name);
    }
    erpData(sql);
    packingData();
    EXPECT_EQ(import(0), int(std::size(cases)));

    barcode = 100001;
    for (const auto& c : cases) {
        EXPECT_EQ(stored(QStringLiteral("select SYO_NAME_1 from ITEM where YOBIDASHI_CODE=%1")
                             .arg(barcode++)),
                  c.line)
            << c.name.toStdString();
    }
    EXPECT_EQ(toAnsi(cases[0].line).size(), 18);
    EXPECT_EQ(toAnsi(cases[3].line).size(), 96);
    EXPECT_EQ(stored(QStringLiteral("select count(*) from ITEM where SYO_NAME_1 is null")), u"0")
        << "a null name is stored as empty text";
}

TEST_F(ItemImportTest, EmptyResultWritesNothing) {
    erpData(insertProduct("'1234567'", "'long'"));
    packingData("INSERT INTO ITEM (YOBIDASHI_CODE) VALUES (5);");
    EXPECT_EQ(import(0), 0);
    EXPECT_EQ(stored(QStringLiteral("select YOBIDASHI_CODE, KAKO_TIME from ITEM")), u"5|<null>");
}

// Rows whose own values differ from row to row, new rows and rows changed by hand in turn: each
// is stored whole, its own values and every constant, and the rows held are what a fresh read
// of the file gives, so that neither a value of the row's own taken as a constant nor a
// constant left unset goes unseen.
TEST_F(ItemImportTest, EveryRowIsStoredAndHeldWholeWithItsOwnValues) {
    const struct {
        const char* code;
        const char* name;
        bool held;  // ITEM has a row of the code, changed by hand
    } products[] = {
        {"11111", "Fig", false},  {"12345", "Apple", true}, {"13333", "Plum", true},
        {"14444", "Kiwi", false}, {"15555", "Pear", false}, {"16666", "Lime", true},
    };
    QString erp;
    QString existing;
    for (const auto& p : products) {
        erp +=
            insertProduct(QStringLiteral("'0%1'").arg(p.code), QStringLiteral("'%1'").arg(p.name));
        if (p.held) {
            existing +=
                QStringLiteral("INSERT INTO ITEM (YOBIDASHI_CODE) VALUES (%1);").arg(p.code);
        }
    }
    erpData(erp);
    packingData(existing +
                "UPDATE ITEM SET KAKO_DATE=7, KOTEI_SURYO=7, KAKO_TIME=1200, POS_CODE_1='x', "
                "POS_CODE_2='x', MOJI_SIZE_18=7, SYO_NAME_1='x', SYO_NAME_18='x', INJI_DANSU=7;");
    EXPECT_EQ(import(0), int(std::size(products)));

    for (const auto& p : products) {
        QString expected = kApple12345;
        expected.replace(QStringLiteral("12345"), QString::fromLatin1(p.code))
            .replace(QStringLiteral("Ａｐｐｌｅ"), fromAnsi(ToFullWidth(p.name)));
        EXPECT_EQ(stored(QStringLiteral("select * from ITEM where YOBIDASHI_CODE=%1").arg(p.code)),
                  expected)
            << p.code;
    }
    PackingConnection connection;
    connection.setConnectionString(table().connection().connectionString());
    PackingDataSet fresh(connection);
    fresh.setCommandText(table().commandText());
    fresh.open();
    ASSERT_EQ(fresh.recordCount(), table().recordCount());
    for (int row = 0; row < fresh.recordCount(); ++row) {
        for (int field = 0; field < fresh.fieldCount(); ++field) {
            const QVariant held = table().valueAt(row, field);
            const QVariant read = fresh.valueAt(row, field);
            EXPECT_TRUE(held.typeId() == read.typeId() && held.isNull() == read.isNull() &&
                        held == read)
                << "row " << row << " " << fresh.field(field).name.toStdString() << ": "
                << held.toString().toStdString() << " held, " << read.toString().toStdString()
                << " read";
        }
    }
}

// Each import names every column it writes once, each either a constant or a value of the row's
// own, and only columns of its table; the item import names every column of ITEM.
TEST_F(ItemImportTest, EachImportDeclaresEveryColumnItWritesOnce) {
    packingData();
    const struct {
        int tab;
        std::span<const ImportColumn> columns;
        bool everyColumn;
    } imports[] = {
        {0, itemColumns(), true}, {1, storeColumns(), false}, {2, orderColumns(), false}};
    for (const auto& i : imports) {
        SCOPED_TRACE(i.tab);
        openTab(i.tab);
        QSet<int> fields;
        for (const ImportColumn& column : i.columns) {
            const int field = table().fieldIndex(column.name);
            EXPECT_GE(field, 0) << column.name.toString().toStdString();
            EXPECT_FALSE(fields.contains(field)) << column.name.toString().toStdString();
            fields.insert(field);
        }
        if (i.everyColumn) {
            EXPECT_EQ(fields.size(), table().fieldCount());
        }
    }
}
