/*
 * Resolves the program folder to an absolute path: the given path first, then the executable's
 * folder when it holds dblink.udl, then a folder under the user's data home, which it creates.
 */
#include "batch/ProgramFolder.h"

#include <QDir>
#include <QFileInfo>

#include "util/Error.h"

namespace kelvara {

namespace {

// As the XDG base directory rules say: a relative XDG_DATA_HOME is to be ignored.
QString dataHome() {
    const QString set = qEnvironmentVariable("XDG_DATA_HOME");
    if (QDir::isAbsolutePath(set)) return set;
    return QDir::homePath() + QStringLiteral("/.local/share");
}

}  // namespace

QString programFolder(const QString& given, const QString& executableFolder) {
    // A relative given path is resolved against the working directory, not the executable's
    // folder.
    if (!given.isEmpty()) return QFileInfo(given).absoluteFilePath();
    if (QFileInfo(QDir(executableFolder).filePath(QStringLiteral("dblink.udl"))).exists()) {
        return QFileInfo(executableFolder).absoluteFilePath();
    }
    const QString folder = QDir::cleanPath(dataHome() + QStringLiteral("/kelvara"));
    // mkpath also succeeds for a folder that already exists, so only a failed creation throws.
    if (!QDir().mkpath(folder)) {
        throw Error(QStringLiteral("Cannot create folder \"%1\"").arg(folder));
    }
    return folder;
}

}  // namespace kelvara
