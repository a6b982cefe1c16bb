#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "support/ErrorCapture.h"
#include "support/TempFolder.h"
#include "util/DriveMap.h"

namespace kelvara::test {
namespace {

void writeIni(const TempFolder& folder, const QByteArray& text) {
    QFile file(folder.file(QStringLiteral("kelvara.ini")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

TEST(DriveMap, ReadsWindowsPathsThroughTheMappedFolders) {
    TempFolder program;
    writeIni(program,
             "[Other]\nE=/elsewhere\n"
             "[drives]\r\n"
             "; the packing line's disk\r\n"
             "d = /srv/orlimba-d/ \r\n"
             "E:=share\n"
             "DD=/not/a/drive\n"
             "F=\n"
             "G=:share\n");
    const DriveMap drives = DriveMap::read(program.path());
    const QString base = QStringLiteral("/base");
    struct Case {
        const char16_t* path;
        QString expected;
    } cases[] = {
        {u"D:\\Orlimba\\Data\\Input\\", QStringLiteral("/srv/orlimba-d/Orlimba/Data/Input/")},
        {u"d:/Orlimba/packing.db", QStringLiteral("/srv/orlimba-d/Orlimba/packing.db")},
        {u"D:packing.db", QStringLiteral("/srv/orlimba-d/packing.db")},
        {u"D:\\", QStringLiteral("/srv/orlimba-d/")},
        // A relative folder is the program folder's.
        {u"E:\\in\\", program.file(QStringLiteral("share/in/"))},
        // A folder named with a leading ":" is no resource of the program.
        {u"G:\\in\\", program.file(QStringLiteral(":share/in/"))},
        // Not mapped: an empty value, a key that is no letter, another section's.
        {u"F:\\x", QString()},
        {u"C:\\Tundrel\\x.gdb", QString()},
        // No drive letter: separators only, relative ones from the base.
        {u"sub\\packing.db", QStringLiteral("/base/sub/packing.db")},
        {u"packing.db", QStringLiteral("/base/packing.db")},
        {u"/var/lib/packing.db", QStringLiteral("/var/lib/packing.db")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(drives.localPath(c.path, base), c.expected)
            << QString::fromUtf16(c.path).toStdString();
    }
    EXPECT_EQ(drives.iniPath(), program.file(QStringLiteral("kelvara.ini")));
}

TEST(DriveMap, WithoutTheFileNothingIsMapped) {
    TempFolder program;
    const DriveMap drives = DriveMap::read(program.path());
    EXPECT_EQ(drives.localPath(u"D:\\Orlimba\\Data\\Input\\", program.path()), QString());
    EXPECT_EQ(drives.localPath(u"a\\b", QStringLiteral("/base")), QStringLiteral("/base/a/b"));
}

TEST(DriveMap, AnUnreadableFileIsAnError) {
    TempFolder program;
    // A folder of that name cannot be read as a file, whoever runs the test.
    ASSERT_TRUE(QDir(program.path()).mkdir(QStringLiteral("kelvara.ini")));
    EXPECT_TRUE(errorOf([&] { DriveMap::read(program.path()); })
                    .startsWith(QStringLiteral("Cannot open \"%1\".")
                                    .arg(program.file(QStringLiteral("kelvara.ini")))));
}

TEST(DriveMap, AKelvaraIniThatIsAFifoIsAnErrorNamingIt) {
    TempFolder program;
    const QString ini = program.file(QStringLiteral("kelvara.ini"));
    ASSERT_EQ(::mkfifo(ini.toUtf8().constData(), 0600), 0);
    EXPECT_EQ(errorOf([&] { DriveMap::read(program.path()); }),
              QStringLiteral("\"%1\" is a FIFO, not a file").arg(ini));
}

}  // namespace
}  // namespace kelvara::test
