#include "db/packing/DataLink.h"

#include <QStringList>
#include <cerrno>

#include "util/ConfigFile.h"
#include "util/DriveMap.h"
#include "util/Error.h"
#include "util/ErrorText.h"

namespace kelvara {

namespace {

QString unquoted(QString value) {
    value = value.trimmed();
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front()) {
        return value.mid(1, value.size() - 2);
    }
    return value;
}

}  // namespace

DataLink DataLink::parse(const QByteArray& fileBytes) {
    DataLink link;
    const QStringList lines = QString::fromUtf8(configTextAsUtf8(fileBytes)).split(u'\n');
    for (QString line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'[')) {
            continue;
        }
        for (const QString& pair : line.split(u';', Qt::SkipEmptyParts)) {
            const qsizetype equals = pair.indexOf(u'=');
            if (equals < 0) {
                continue;
            }
            const QString key = pair.left(equals).trimmed();
            const QString value = unquoted(pair.mid(equals + 1));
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
    if (const int error = readConfigFile(path, bytes)) {
        if (error == ENOENT) {
            throw Error(QStringLiteral("Data link file \"%1\" not found. kelvara-demo-data lays "
                                       "out a demo folder; man kelvara tells what the file holds")
                            .arg(path));
        }
        throw Error(QStringLiteral("Cannot open data link file \"%1\". %2")
                        .arg(path, systemErrorText(error)));
    }
    return parse(bytes);
}

QString DataLink::databasePath(const QString& folder, const DriveMap& drives) const {
    const QString path = drives.localPath(dataSource, folder);
    if (path.isEmpty()) {
        throw Error(
            QStringLiteral("Could not find file '%1': drive %2: is not mapped in [Drives] of "
                           "\"%3\"")
                .arg(dataSource, DriveMap::driveOf(dataSource), drives.iniPath()));
    }
    return path;
}

}  // namespace kelvara
