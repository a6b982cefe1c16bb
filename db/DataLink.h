#pragma once

#include <QByteArray>
#include <QString>

namespace kelvara {

// The contents of a data link file: the provider and its Data Source, as written by Windows
// (UTF-16LE with a byte-order mark, section "[oledb]", a comment, one "Key=Value;..." line) or as
// plain UTF-8 text.
struct DataLink {
    QString provider;
    QString dataSource;

    static DataLink parse(const QByteArray& fileBytes);
    // Throws when the file cannot be read.
    static DataLink readFile(const QString& path);
};

}  // namespace kelvara
