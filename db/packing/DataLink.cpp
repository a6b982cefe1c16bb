#include "db/packing/DataLink.h"

#include <QFile>
#include <QStringDecoder>

#include "util/DriveMap.h"
#include "util/Error.h"

namespace kelvara {

namespace {

QString decodeFile(const QByteArray& bytes) {
    if (bytes.startsWith("\xFF\xFE")) {
        return QStringDecoder(QStringDecoder::Utf16LE).decode(bytes.mid(2));
    }
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        return QString::fromUtf8(bytes.mid(3));
    }
    return QString::fromUtf8(bytes);
}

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
    const QStringList lines = decodeFile(fileBytes).split(u'\n');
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
    QFile file(path);
    if (!file.exists()) {
        throw Error(QStringLiteral("Data link file \"%1\" not found. kelvara-demo-data lays out "
                                   "a demo folder; man kelvara tells what the file holds")
                        .arg(path));
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(
            QStringLiteral("Cannot open data link file \"%1\". %2").arg(path, file.errorString()));
    }
    return parse(file.readAll());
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
