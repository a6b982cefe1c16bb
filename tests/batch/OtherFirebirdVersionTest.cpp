#include <gtest/gtest.h>

#include <QFile>
#include <QtEndian>

#include "BatchTestSupport.h"

namespace kelvara::test {
namespace {

// Where a Firebird database file's header page holds its on-disk structure's major version,
// with the flag that marks a Firebird one; each Firebird version's engine opens its own alone.
constexpr qint64 kOdsMajorOffset = 18;
constexpr quint16 kFirebirdOdsFlag = 0x8000;

// Makes the file's header claim another on-disk structure, as a file made by another Firebird
// version has (Debian 12's Firebird 3 makes ODS 12, Debian 13's Firebird 4 ODS 13).
void setOdsMajor(const QString& path, int step) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << path.toStdString();
    ASSERT_TRUE(file.seek(kOdsMajorOffset));
    const QByteArray stored = file.read(2);
    ASSERT_EQ(stored.size(), 2);
    const quint16 ods = qFromLittleEndian<quint16>(stored.constData());
    ASSERT_TRUE(ods & kFirebirdOdsFlag) << ods;
    const auto other = qToLittleEndian<quint16>(quint16(ods + step));
    ASSERT_TRUE(file.seek(kOdsMajorOffset));
    ASSERT_EQ(file.write(reinterpret_cast<const char*>(&other), 2), 2);
}

TEST(OtherFirebirdVersionTest, AnErpFileOfAnotherVersionSaysSoAndWhatToDo) {
    for (const int step : {-1, +1}) {
        SCOPED_TRACE(step < 0 ? "an earlier version's file" : "a later version's file");
        BatchFolder folder;
        setOdsMajor(folder.erpDatabase(), step);
        const BatchRun run =
            runProgram(folder.program(), {QStringLiteral("import"), QStringLiteral("items")});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.startsWith(QStringLiteral("import items: ")));
        EXPECT_TRUE(run.err.contains(folder.erpDatabase())) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(
            QStringLiteral("The ERP database file was made by another Firebird version than the "
                           "one opening it. A demo folder: move its erp.fdb away and run "
                           "kelvara-demo-data on the folder again.")))
            << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("gbak"))) << run.err.toStdString();
    }
}

}  // namespace
}  // namespace kelvara::test
