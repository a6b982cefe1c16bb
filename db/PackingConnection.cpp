#include "db/PackingConnection.h"

#include <sqlite3.h>

#include <QDir>
#include <QFileInfo>

#include "db/DataLink.h"
#include "text/DriveMap.h"
#include "text/Error.h"

namespace kelvara {

namespace {

// The value of one key of a "Key=Value;Key=Value" connection string, regardless of case.
QString connectionStringValue(const QString& text, QStringView key) {
    for (const QString& pair : text.split(u';', Qt::SkipEmptyParts)) {
        const qsizetype equals = pair.indexOf(u'=');
        if (equals >= 0 && pair.left(equals).trimmed().compare(key, Qt::CaseInsensitive) == 0) {
            return pair.mid(equals + 1).trimmed();
        }
    }
    return {};
}

bool isSqliteProvider(const QString& provider) {
    return provider.contains(u"sqlite", Qt::CaseInsensitive);
}

}  // namespace

PackingConnection::PackingConnection(QString componentName)
    : componentName_(std::move(componentName)) {}

PackingConnection::~PackingConnection() { close(); }

void PackingConnection::setConnectionString(const QString& text) {
    close();
    connectionString_ = text;
}

void PackingConnection::open() {
    if (connected()) {
        return;
    }
    DataLink link;
    QString baseFolder;
    DriveMap drives;
    const QString linkFile = connectionStringValue(connectionString_, u"FILE NAME");
    if (!linkFile.isEmpty()) {
        link = DataLink::readFile(linkFile);
        // The data link file lies in the program's folder, beside kelvara.ini.
        baseFolder = QFileInfo(linkFile).absolutePath();
        drives = DriveMap::read(baseFolder);
    } else {
        link.provider = connectionStringValue(connectionString_, u"Provider");
        link.dataSource = connectionStringValue(connectionString_, u"Data Source");
        baseFolder = QDir::currentPath();
    }
    if (!isSqliteProvider(link.provider)) {
        throw Error(QStringLiteral("Provider cannot be found. It may not be properly installed: "
                                   "\"%1\" is not available on this platform")
                        .arg(link.provider));
    }
    if (link.dataSource.isEmpty()) {
        throw Error(QStringLiteral("The data link file names no Data Source"));
    }
    const QString path = link.databasePath(baseFolder, drives);
    // Never create a database: a missing file is an error, not an empty packing database.
    if (!QFileInfo(path).isFile()) {
        throw Error(QStringLiteral("Could not find file '%1'").arg(QDir::toNativeSeparators(path)));
    }
    // One connection serves one thread, so SQLite need not lock it at every call.
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const QString message = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        throw Error(message);
    }
    sqlite3_extended_result_codes(db, 1);
    // Other programs read and write the file meanwhile: WAL lets readers go on while we write,
    // the busy timeout waits for a writer instead of failing at once.
    sqlite3_busy_timeout(db, 5000);
    char* error = nullptr;
    if (sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr,
                     &error) != SQLITE_OK) {
        const QString message = QString::fromUtf8(error ? error : sqlite3_errmsg(db));
        sqlite3_free(error);
        sqlite3_close(db);
        throw Error(message);
    }
    db_ = db;
    databasePath_ = path;
}

void PackingConnection::close() {
    if (db_) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    databasePath_.clear();
}

}  // namespace kelvara
