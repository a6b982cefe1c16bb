#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

#include "ExportFixture.h"
#include "export/TextExport.h"
#include "text/CodePage.h"

namespace kelvara::test {
namespace {

using namespace Qt::StringLiterals;

// The records Python's csv module reads from the file, each field as the file's bytes.
QList<QList<QByteArray>> recordsReadByPython(const QString& path) {
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import csv, json, sys\n"
                                 "with open(sys.argv[1], newline='', encoding='latin-1') as f:\n"
                                 "    print(json.dumps(list(csv.reader(f))))\n"),
                  path});
    EXPECT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    QList<QList<QByteArray>> records;
    for (const QJsonValue& record :
         QJsonDocument::fromJson(python.readAllStandardOutput()).array()) {
        QList<QByteArray> fields;
        for (const QJsonValue& field : record.toArray()) fields.append(field.toString().toLatin1());
        records.append(fields);
    }
    return records;
}

class CsvReaderTest : public ExportFixture {};

// Every value the export may meet that a reader could split, join or change: each row must come
// back from a common CSV reader as one record of its two fields, the value byte for byte.
TEST_F(CsvReaderTest, PythonsCsvModuleReadsEachRowAsItsOwnFields) {
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty()) {
        GTEST_SKIP() << "python3 is not installed";
    }
    const QStringList values = {
        u"\"Sunny farm"_s, u"\""_s,       u"\"\""_s,     u"\"quoted\""_s, u"\"a\", b"_s,
        u"say \"hi\""_s,   u"farm\""_s,   u" \"lead"_s,  u"x,y"_s,        u","_s,
        u"two\r\nlines"_s, u"lf\nonly"_s, u"cr\ronly"_s, u""_s,           u"plain"_s,
        u"中山店"_s,  // its trail bytes hold an ASCII letter
    };
    QString inserts;
    for (qsizetype i = 0; i < values.size(); ++i) {
        inserts += u"INSERT INTO v VALUES (%1, CAST(X'%2' AS TEXT));"_s.arg(i).arg(
            QString::fromLatin1(values[i].toUtf8().toHex()));
    }
    openTable(u"CREATE TABLE v (code INTEGER, value VARCHAR(40));"_s + inserts,
              u"SELECT * FROM v ORDER BY code"_s);
    const QString path =
        exportCurrentTable(0, table, true, progress, folder.path(), clock, RegionalSettings{});

    const QList<QList<QByteArray>> records = recordsReadByPython(path);
    ASSERT_EQ(records.size(), values.size() + 1);
    EXPECT_EQ(records[0], (QList<QByteArray>{"code", "value"}));
    for (qsizetype i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(values[i].toStdString());
        EXPECT_EQ(records[i + 1], (QList<QByteArray>{QByteArray::number(i), toAnsi(values[i])}));
    }
}

}  // namespace
}  // namespace kelvara::test
