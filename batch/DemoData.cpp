#include "batch/DemoData.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>

#include "db/erp/ErpScript.h"
#include "util/Error.h"

namespace kelvara {

namespace {

QByteArray resource(const QString& name) {
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Missing resource %1").arg(name));
    return file.readAll();
}

// Creates path with bytes; a file already there is left as it is.
void writeNewFile(const QString& path, const QByteArray& bytes,
                  QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner |
                                                   QFile::ReadGroup | QFile::ReadOther) {
    QFile file(path);
    if (file.exists()) return;
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, permissions) ||
        file.write(bytes) != bytes.size() || !file.flush()) {
        throw Error(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    }
}

void execSql(sqlite3* db, const QByteArray& sql, const QString& path) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        const QString message = QString::fromUtf8(error ? error : sqlite3_errmsg(db));
        sqlite3_free(error);
        throw Error(QStringLiteral("%1: %2").arg(path, message));
    }
}

// Built under a temporary name and renamed, so a failure never leaves a half database behind.
void createPackingDatabase(const QString& path) {
    if (QFileInfo::exists(path)) return;
    const QString building = path + QStringLiteral(".new");
    QFile::remove(building);
    sqlite3* db = nullptr;
    const int opened = sqlite3_open_v2(building.toUtf8().constData(), &db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    try {
        if (opened != SQLITE_OK) throw Error(QStringLiteral("Cannot create %1").arg(building));
        execSql(db, resource(QStringLiteral(":/db/schema/packing.sql")), path);
        execSql(db, resource(QStringLiteral(":/demo/packing-demo.sql")), path);
    } catch (...) {
        sqlite3_close(db);
        QFile::remove(building);
        throw;
    }
    sqlite3_close(db);
    if (!QFile::rename(building, path)) {
        QFile::remove(building);
        if (!QFileInfo::exists(path)) throw Error(QStringLiteral("Cannot create %1").arg(path));
    }
}

QByteArray dataLinkFile() {
    const QString text = QStringLiteral(
        "[oledb]\r\n"
        "; Everything after this line is an OLE DB initstring\r\n"
        "Provider=SQLite;Data Source=packing.db\r\n");
    return QByteArray("\xFF\xFE", 2) + QStringEncoder(QStringEncoder::Utf16LE).encode(text);
}

QByteArray connectionsFile(const QString& erpDatabase) {
    return QStringLiteral(
               "[Tundrel]\n"
               "DriverName=Interbase\n"
               "Database=%1\n"
               "RoleName=RoleName\n"
               "User_Name=SYSDBA\n"
               "Password=masterkey\n"
               "ServerCharSet=\n"
               "SQLDialect=3\n"
               "BlobSize=-1\n"
               "CommitRetain=False\n"
               "WaitOnLocks=True\n"
               "ErrorResourceFile=\n"
               "LocaleCode=0000\n"
               "Interbase TransIsolation=ReadCommited\n"
               "Trim Char=False\n")
        .arg(erpDatabase)
        .toUtf8();
}

QByteArray driversFile() {
    return QByteArrayLiteral(
        "[Installed Drivers]\n"
        "Interbase=1\n"
        "\n"
        "[Interbase]\n"
        "GetDriverFunc=getSQLDriverINTERBASE\n"
        "LibraryName=dbexpint.dll\n"
        "VendorLib=libfbclient.so.2\n");
}

}  // namespace

void layOutDemoData(const QString& programFolder) {
    const QDir folder(QFileInfo(programFolder).absoluteFilePath());
    if (!folder.exists()) throw Error(QStringLiteral("Folder %1 not found").arg(folder.path()));

    writeNewFile(folder.filePath(QStringLiteral("dblink.udl")), dataLinkFile());
    createPackingDatabase(folder.filePath(QStringLiteral("packing.db")));

    const QString erpDatabase = folder.filePath(QStringLiteral("erp.fdb"));
    if (!QFileInfo::exists(erpDatabase)) {
        createErpDatabase(QStringLiteral("libfbclient.so.2"), erpDatabase,
                          erpTablesScript() + u'\n' +
                              QString::fromUtf8(resource(QStringLiteral(":/demo/erp-demo.sql"))));
    }
    // The connections file holds a password: the owner's alone.
    writeNewFile(folder.filePath(QStringLiteral("dbxconnections.ini")),
                 connectionsFile(erpDatabase), QFile::ReadOwner | QFile::WriteOwner);
    writeNewFile(folder.filePath(QStringLiteral("dbxdrivers.ini")), driversFile());
    // Where exports go while the packing line's input folder is absent, so that the first one
    // writes a file.
    const QString txt = folder.filePath(QStringLiteral("txt"));
    if (!QFileInfo(txt).isDir() && !folder.mkdir(QStringLiteral("txt"))) {
        throw Error(QStringLiteral("Cannot create folder \"%1\"").arg(txt));
    }
}

}  // namespace kelvara
