/*
 * Reads a data link file's Provider and Data Source, and maps the Data Source to a local database
 * path; readFile adds the file's path to any error.
 */
#include "db/packing/DataLink.h"

#include <QStringList>
#include <cerrno>

#include "db/packing/ConnectionString.h"
#include "util/ConfigFile.h"
#include "util/DriveMap.h"
#include "util/Error.h"
#include "util/ErrorText.h"

namespace kelvara {

DataLink DataLink::parse(const QByteArray& fileBytes) {
    DataLink link;
    const QStringList lines = QString::fromUtf8(configTextAsUtf8(fileBytes)).split(u'\n');
    for (QString line : lines) {
        // Trimming also drops the "\r" left by Windows line ends.
        line = line.trimmed();
        // This skips blank lines, comments and section headers such as "[oledb]".
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'[')) {
            continue;
        }
        // Other keys are ignored; a key given more than once, even on another line, keeps its last
        // value.
        for (const auto& [key, value] : connectionStringPairs(line)) {
            if (key.compare(u"Provider", Qt::CaseInsensitive) == 0) {
                link.provider = value;
            } else if (key.compare(u"Data Source", Qt::CaseInsensitive) == 0) {
                link.dataSource = value;
            }
        }
    }
    return link;
}

DataLink DataLink::readFile(const QString& path) {
    QByteArray bytes;
    // A nonzero result is an errno value; a missing file gets its own message.
    if (const int error = readConfigFile(path, bytes)) {
        if (error == ENOENT) {
            throw Error(QStringLiteral("Data link file \"%1\" not found. kelvara-demo-data lays "
                                       "out a demo folder; man kelvara tells what the file holds")
                            .arg(path));
        }
        throw Error(QStringLiteral("Cannot open data link file \"%1\". %2")
                        .arg(path, systemErrorText(error)));
    }
    try {
        return parse(bytes);
    } catch (const Error& malformed) {
        throw Error(QStringLiteral("Data link file \"%1\": %2").arg(path, malformed.message()));
    }
}

QString DataLink::databasePath(const QString& folder, const DriveMap& drives) const {
    const QString path = drives.localPath(dataSource, folder);
    // An empty path from localPath is reported as a drive that [Drives] does not map.
    if (path.isEmpty()) {
        throw Error(
            QStringLiteral("Could not find file '%1': drive %2: is not mapped in [Drives] of "
                           "\"%3\"")
                .arg(dataSource, DriveMap::driveOf(dataSource), drives.iniPath()));
    }
    return path;
}

}  // namespace kelvara
