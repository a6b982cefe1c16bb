#pragma once

#include <QString>
#include <QStringView>
#include <array>

namespace kelvara {

// Drive letters of Windows paths mapped onto local folders by the section [Drives] of
// "kelvara.ini" in the program's folder ("D=/srv/orlimba-d"), so that the paths written for the
// packing line's Windows machines reach the same files here.
class DriveMap {
public:
    // Reads <programFolder>/kelvara.ini; without that file no drive is mapped. A relative folder
    // is taken from programFolder.
    static DriveMap read(const QString& programFolder);

    // path read as a Windows path: backslashes are folder separators, a drive letter stands for
    // its mapped folder, a relative path is taken from base. Empty when the drive is not mapped.
    QString localPath(QStringView path, const QString& base) const;
    // The drive letter path starts with, or a null character.
    static QChar driveOf(QStringView path);
    const QString& iniPath() const { return iniPath_; }

private:
    QString iniPath_;
    std::array<QString, 26> folders_;  // by letter, A first
};

}  // namespace kelvara
