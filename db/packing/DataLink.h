#pragma once

#include <QByteArray>
#include <QString>

namespace kelvara {

class DriveMap;

// The contents of a data link file: the provider and its Data Source, as written by Windows
// (UTF-16LE with a byte-order mark, section "[oledb]", a comment, one "Key=Value;..." line) or as
// plain UTF-8 text.
struct DataLink {
    QString provider;
    QString dataSource;

    // The line's pairs are read as a connection string (connectionStringPairs), whose error a
    // malformed one throws.
    static DataLink parse(const QByteArray& fileBytes);
    // Throws when the file cannot be read or is malformed, naming it.
    static DataLink readFile(const QString& path);

    // The database file the Data Source names, read as a Windows path through drives (data link
    // files are often copied from a Windows machine); a relative one is taken from folder, the
    // data link file's. Throws when it names a drive that drives does not map.
    QString databasePath(const QString& folder, const DriveMap& drives) const;
};

}  // namespace kelvara
