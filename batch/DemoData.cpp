#include "batch/DemoData.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <functional>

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

void writeNewFile(const QString& path, const QByteArray& bytes,
                  QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner |
                                                   QFile::ReadGroup | QFile::ReadOther) {
    QFile file(path);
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

void createPackingDatabase(const QString& path) {
    sqlite3* db = nullptr;
    const int opened = sqlite3_open_v2(path.toUtf8().constData(), &db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    try {
        if (opened != SQLITE_OK) throw Error(QStringLiteral("Cannot create %1").arg(path));
        execSql(db, resource(QStringLiteral(":/db/schema/packing.sql")), path);
        execSql(db, resource(QStringLiteral(":/demo/packing-demo.sql")), path);
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    if (sqlite3_close(db) != SQLITE_OK) throw Error(QStringLiteral("Cannot create %1").arg(path));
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

// What one run adds to the program folder. Each file is built under a temporary name and all
// are renamed into place once every one is whole, so that a run that fails (a full disk, a
// refused engine) leaves nothing a second run would take for done; folders it made go again.
class Additions {
public:
    explicit Additions(const QString& folder) : folder_(folder) {}
    Additions(const Additions&) = delete;
    Additions& operator=(const Additions&) = delete;
    ~Additions() {
        if (committed_) return;
        for (const QString& name : files_) QFile::remove(building(name));
        for (auto folder = folders_.crbegin(); folder != folders_.crend(); ++folder) {
            QDir().rmdir(*folder);
        }
    }

    // Makes the folder path and those above it that are missing.
    void makeFolder(const QString& path) {
        QStringList missing;
        for (QString folder = QDir::cleanPath(path); !QFileInfo::exists(folder);
             folder = QFileInfo(folder).path()) {
            missing.prepend(folder);
        }
        for (const QString& folder : missing) {
            // Whatever the umask: no one else may change what decides where data goes.
            if (!QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                          QFile::ExeOther)) {
                throw Error(QStringLiteral("Cannot create folder \"%1\"").arg(folder));
            }
            folders_.append(folder);
        }
        if (!QFileInfo(path).isDir()) {
            throw Error(QStringLiteral("Cannot create folder \"%1\"").arg(path));
        }
    }

    // Builds the file name with build(temporary path) unless the folder holds it already.
    void addFile(const QString& name, const std::function<void(const QString&)>& build) {
        if (QFileInfo::exists(folder_.filePath(name))) return;
        // Left by a run that was killed.
        QFile::remove(building(name));
        files_.append(name);
        build(building(name));
    }

    // A file that appeared meanwhile is kept as it is.
    void commit() {
        for (const QString& name : files_) {
            if (!QFile::rename(building(name), folder_.filePath(name))) {
                QFile::remove(building(name));
                if (!QFileInfo::exists(folder_.filePath(name))) {
                    throw Error(QStringLiteral("Cannot create %1").arg(folder_.filePath(name)));
                }
            }
        }
        committed_ = true;
    }

private:
    QString building(const QString& name) const {
        return folder_.filePath(name + QStringLiteral(".new"));
    }

    QDir folder_;
    QStringList files_;
    QStringList folders_;
    bool committed_ = false;
};

}  // namespace

void layOutDemoData(const QString& programFolder) {
    const QString path = QFileInfo(programFolder).absoluteFilePath();
    const QDir folder(path);
    Additions additions(path);
    additions.makeFolder(path);

    additions.addFile(QStringLiteral("dblink.udl"),
                      [](const QString& file) { writeNewFile(file, dataLinkFile()); });
    additions.addFile(QStringLiteral("packing.db"), createPackingDatabase);
    const QString erpDatabase = folder.filePath(QStringLiteral("erp.fdb"));
    additions.addFile(QStringLiteral("erp.fdb"), [](const QString& file) {
        createErpDatabase(QStringLiteral("libfbclient.so.2"), file,
                          erpTablesScript() + u'\n' +
                              QString::fromUtf8(resource(QStringLiteral(":/demo/erp-demo.sql"))));
    });
    // The connections file holds a password: the owner's alone.
    additions.addFile(QStringLiteral("dbxconnections.ini"), [&](const QString& file) {
        writeNewFile(file, connectionsFile(erpDatabase), QFile::ReadOwner | QFile::WriteOwner);
    });
    additions.addFile(QStringLiteral("dbxdrivers.ini"),
                      [](const QString& file) { writeNewFile(file, driversFile()); });
    // Where exports go while the packing line's input folder is absent, so that the first one
    // writes a file.
    additions.makeFolder(folder.filePath(QStringLiteral("txt")));
    additions.commit();
}

}  // namespace kelvara
