/*
 * Tests exportFolder, which picks the Orlimba/Data/Input folder under drive D when kelvara.ini
 * maps D in its [Drives] section and that folder exists. Otherwise it picks the program's txt
 * folder, returned with a trailing slash. A second TempFolder serves as drive D's root, and
 * exports are checked to land in whichever folder was picked.
 */
#include <QFileInfo>

#include "ExportFixture.h"
#include "export/TextExport.h"

namespace kelvara::test {
namespace {

// The packing line's disk D: mapped onto a folder of the test's own.
class ExportFolderTest : public ExportFixture {
protected:
    // Writes kelvara.ini with %1 replaced by drive D's path. Each call rewrites the whole file,
    // and other section texts test mappings that must be ignored.
    void mapDriveD(const QByteArray& section = "[Drives]\nD=%1\n") {
        QFile file(folder.file(QStringLiteral("kelvara.ini")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QString::fromUtf8(section).arg(driveD.path()).toUtf8());
    }
    // Ends in a slash, matching how exportFolder returns folders.
    QString inputFolder() const { return driveD.file(QStringLiteral("Orlimba/Data/Input/")); }
    QString txt() const { return txtFolder() + u'/'; }

    TempFolder driveD;
};

TEST_F(ExportFolderTest, TheInputFolderOnAMappedDriveIsUsedWhenItExists) {
    mapDriveD();
    EXPECT_EQ(exportFolder(folder.path()), txt()) << "mapped, folder absent";

    ASSERT_TRUE(QDir().mkpath(driveD.file(QStringLiteral("Orlimba/Data"))));
    QFile plain(driveD.file(QStringLiteral("Orlimba/Data/Input")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // A regular file named Input does not count as the folder.
    EXPECT_EQ(exportFolder(folder.path()), txt()) << "a plain file of that name";

    ASSERT_TRUE(plain.remove());
    ASSERT_TRUE(QDir().mkpath(inputFolder()));
    EXPECT_EQ(exportFolder(folder.path()), inputFolder()) << "mapped and present";

    openTable(QStringLiteral("INSERT INTO ITEM (YOBIDASHI_CODE) VALUES (7);"),
              QStringLiteral("select * from ITEM "));
    const QString path = exportCurrentTable(0, table, false, progress, folder.path(), clock, {});
    // The file is named after tab 0 and the fixed clock and lands in the mapped folder, leaving
    // txt empty.
    EXPECT_EQ(path, inputFolder() + QStringLiteral("Item20240305140709.TXT"));
    EXPECT_GT(QFileInfo(path).size(), 0);
    EXPECT_TRUE(txtFiles().isEmpty());
}

TEST_F(ExportFolderTest, WithoutAMappingOfDTheFallbackFolderIsUsed) {
    ASSERT_TRUE(QDir().mkpath(inputFolder()));
    EXPECT_EQ(exportFolder(folder.path()), txt()) << "no kelvara.ini";
    mapDriveD("[Drives]\nE=%1\n");
    EXPECT_EQ(exportFolder(folder.path()), txt()) << "another drive mapped";
    mapDriveD("[Drive]\nD=%1\n");
    EXPECT_EQ(exportFolder(folder.path()), txt()) << "another section";
}

}  // namespace
}  // namespace kelvara::test
