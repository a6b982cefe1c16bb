/*
 * Turns Windows-style paths into local ones. read fills one folder per drive letter from the
 * [Drives] section of the ini file next to the program. localPath then swaps the letter for that
 * folder, or resolves a path without one against a base folder.
 */
#include "util/DriveMap.h"

#include <QDir>
#include <QFile>
#include <cerrno>

#include "util/ConfigFile.h"
#include "util/Error.h"
#include "util/ErrorText.h"
#include "util/IniSection.h"

namespace kelvara {

namespace {

int letterIndex(QChar letter) {
    const char16_t upper = letter.toUpper().unicode();
    // Letters are folded to upper case, so 'd' and 'D' both give index 3; anything outside A to Z
    // gives -1.
    return upper >= u'A' && upper <= u'Z' ? upper - u'A' : -1;
}

QString joined(const QString& folder, QStringView rest) {
    QString path = QDir::cleanPath(folder);
    if (!path.endsWith(u'/')) path += u'/';
    return path + rest.toString();
}

// A name that starts with ":" is relative here, not one of Qt's resources.
QString absoluteIn(const QString& base, const QString& name) {
    // QDir would read a leading colon as a resource path, so such names are joined to the base by
    // hand.
    if (name.startsWith(u':')) return QDir(base).absolutePath() + u'/' + name;
    return QDir(base).absoluteFilePath(name);
}

}  // namespace

DriveMap DriveMap::read(const QString& programFolder) {
    DriveMap map;
    map.iniPath_ = QDir(programFolder).absoluteFilePath(QStringLiteral("kelvara.ini"));
    QByteArray text;
    if (const int error = readConfigFile(map.iniPath_, text)) {
        if (error == ENOENT) return map;
        throw Error(
            QStringLiteral("Cannot open \"%1\". %2").arg(map.iniPath_, systemErrorText(error)));
    }
    const std::optional<IniSection> drives = IniSection::find(text, u"Drives");
    if (!drives) return map;
    for (const auto& [key, value] : drives->entries()) {
        // "D" or "D:"; other keys are no drives.
        const QStringView letter = QStringView(key).chopped(key.endsWith(u':') ? 1 : 0);
        const int index = letter.size() == 1 ? letterIndex(letter.front()) : -1;
        // A duplicate key for a letter already mapped is skipped, so the first line for a letter
        // wins.
        if (index < 0 || value.isEmpty() || !map.folders_[index].isEmpty()) continue;
        map.folders_[index] = absoluteIn(programFolder, QFile::decodeName(value));
    }
    return map;
}

QChar DriveMap::driveOf(QStringView path) {
    return path.size() >= 2 && path[1] == u':' && letterIndex(path[0]) >= 0 ? path[0] : QChar();
}

QString DriveMap::localPath(QStringView path, const QString& base) const {
    QString local = path.toString();
    local.replace(u'\\', u'/');
    const QChar drive = driveOf(local);
    if (drive.isNull()) return absoluteIn(base, local);
    const QString& folder = folders_[letterIndex(drive)];
    if (folder.isEmpty()) return {};
    // Example: D:\data\x.csv with D mapped to /srv/d becomes "D:/data/x.csv". Once the leading
    // slashes go, rest is "data/x.csv", and the result is "/srv/d/data/x.csv".
    QStringView rest = QStringView(local).sliced(2);
    while (rest.startsWith(u'/')) rest = rest.sliced(1);
    return joined(folder, rest);
}

}  // namespace kelvara
