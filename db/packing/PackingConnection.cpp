#include "db/packing/PackingConnection.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "db/packing/ConnectionString.h"
#include "db/packing/DataLink.h"
#include "db/packing/SqliteError.h"
#include "util/ConfigFile.h"
#include "util/DriveMap.h"
#include "util/Error.h"
#include "util/ErrorText.h"

namespace kelvara {

namespace {

bool isSqliteProvider(const QString& provider) {
    return provider.contains(u"sqlite", Qt::CaseInsensitive);
}

// Whether the database holds a packing table; reading it writes nothing, also to an empty file.
bool holdsPackingTable(sqlite3* db) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT 1 FROM sqlite_master WHERE type = 'table'"
                           " AND lower(name) IN ('item', 'shop', 'order')",
                           -1, &statement, nullptr) != SQLITE_OK) {
        throw sqliteError(db);
    }
    const int rc = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw sqliteError(db);
    return rc == SQLITE_ROW;
}

void exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw sqliteError(db);
}

// Two programs that open a file still in rollback mode at once both ask for the switch; SQLite
// answers one of them busy at once rather than let each wait for the other. That one asks
// again, as long as the busy timeout would have waited; by then the switch is usually made.
void switchToWal(sqlite3* db) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
        const int rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) return;
        if ((rc & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) {
            throw sqliteError(db);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// One connection serves one thread, so SQLite need not lock it at every call.
sqlite3* openDatabase(const QString& path, const QByteArray& name, int flags) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(name.constData(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A connection that failed to open knows no file name of its own: the path is named here,
        // with the system's reason.
        QString message = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        if (const int systemError = db ? sqlite3_system_errno(db) : 0) {
            message += QStringLiteral(": ") + systemErrorText(systemError);
        }
        const int code = db ? sqlite3_extended_errcode(db) : rc;
        sqlite3_close(db);
        throw sqliteError(code, message, path);
    }
    sqlite3_extended_result_codes(db, 1);
    // Other programs read and write the file meanwhile: WAL lets readers go on while we write,
    // the busy timeout waits for a writer instead of failing at once.
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    return db;
}

// The size of path's file, 0 when there is none.
qint64 sizeOf(const QString& path) {
    struct stat file {};
    return ::stat(QFile::encodeName(path).constData(), &file) == 0 ? file.st_size : 0;
}

// The value a PRAGMA gives in its one row, as read(statement) reads it.
template <typename Read>
auto pragmaValue(sqlite3* db, const char* pragma, const Read& read) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, pragma, -1, &statement, nullptr) != SQLITE_OK) {
        throw sqliteError(db);
    }
    const bool got = sqlite3_step(statement) == SQLITE_ROW;
    const auto value = got ? read(statement) : decltype(read(statement)){};
    sqlite3_finalize(statement);
    if (!got) throw sqliteError(db);
    return value;
}

// "UTF-8", "UTF-16le" or "UTF-16be"; fixed once the database holds a table.
bool textIsUtf8(sqlite3* db) {
    return pragmaValue(db, "PRAGMA encoding", [](sqlite3_stmt* statement) {
        return qstrcmp(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "UTF-8") ==
               0;
    });
}

// Reading a WAL database maps its "-shm" file, which SQLite creates and sizes even for a reader:
// on a full disk that fails. A file that no connection has open in WAL mode (its -shm would be
// there, at least one 32 KiB region) and whose WAL holds no transaction to recover is read just
// as well as immutable.
bool failsForItsShmFile(int code, const QString& path) {
    const int primary = code & 0xff;
    return (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY) &&
           sizeOf(path + QStringLiteral("-wal")) == 0 &&
           sizeOf(path + QStringLiteral("-shm")) < 32768;
}

sqlite3* openForReading(const QString& path) {
    sqlite3* db = openDatabase(path, path.toUtf8(), SQLITE_OPEN_READONLY);
    try {
        holdsPackingTable(db);
        return db;
    } catch (const Error&) {
        const int code = sqlite3_extended_errcode(db);
        if (!failsForItsShmFile(code, path)) {
            sqlite3_close(db);
            throw;
        }
        sqlite3_close(db);
    }
    const QByteArray uri = "file:" + QUrl::toPercentEncoding(path, "/") + "?immutable=1";
    db = openDatabase(path, uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    try {
        holdsPackingTable(db);
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    return db;
}

// failure: SQLite's result code when the file opened and a first read or write of it failed.
sqlite3* openForWriting(const QString& path, int& failure) {
    sqlite3* db = openDatabase(path, path.toUtf8(), SQLITE_OPEN_READWRITE);
    try {
        // Switching to WAL rewrites the file's header: only a packing database gets it.
        if (holdsPackingTable(db)) switchToWal(db);
        exec(db, "PRAGMA synchronous=FULL;");
    } catch (...) {
        failure = sqlite3_extended_errcode(db);
        sqlite3_close(db);
        throw;
    }
    // A file this user may not write opens read-only without a word, and a WAL one reads and
    // takes those pragmas as well: only its first write would fail.
    if (sqlite3_db_readonly(db, "main") == 1) {
        sqlite3_close(db);
        failure = SQLITE_READONLY;
        throw sqliteError(failure, QString::fromUtf8(sqlite3_errstr(failure)), path);
    }
    return db;
}

// A file that opens but cannot be written where it lies: a read-only file, folder or file system
// (its journal files cannot be made), a full disk. A busy or damaged database is not one of them.
bool failsAsUnwritable(int code) {
    switch (code & 0xff) {
        case SQLITE_READONLY:
        case SQLITE_CANTOPEN:
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_PERM:
            return true;
        default:
            return false;
    }
}

// Why the database at path cannot be written, in the operator's terms where the system tells;
// otherwise SQLite's own words.
QString unwritableReason(const QString& path, const Error& failure) {
    const QString folder = QFileInfo(path).absolutePath();
    for (const QString& written : {folder, path}) {
        if (::access(QFile::encodeName(written).constData(), W_OK) == 0) continue;
        const QString name = QDir::toNativeSeparators(written);
        if (errno == EROFS) {
            return QStringLiteral("the file system that holds '%1' is mounted read-only").arg(name);
        }
        if (errno == EACCES || errno == EPERM) {
            return QStringLiteral("this user may not write %1 '%2'")
                .arg(written == folder ? QStringLiteral("the folder") : QStringLiteral("the file"),
                     name);
        }
    }
    struct statvfs disk {};
    if (::statvfs(QFile::encodeName(folder).constData(), &disk) == 0 && disk.f_bavail == 0) {
        return QStringLiteral("the disk that holds '%1' is full")
            .arg(QDir::toNativeSeparators(folder));
    }
    return failure.message();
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
    // SQLite's name for a database in memory, which no other program sees: whoever wrote it meant
    // no file. Refused as written, rather than taken for a file of that name, relative as any.
    if (link.dataSource == u":memory:") {
        throw Error(
            QStringLiteral("The Data Source \":memory:\" names no file; the packing "
                           "database is a file the packing line reads too"));
    }
    const QString path = link.databasePath(baseFolder, drives);
    // Never create a database: a missing file is an error, not an empty packing database.
    struct stat file {};
    if (::stat(QFile::encodeName(path).constData(), &file) != 0) {
        throw Error(QStringLiteral("Could not find file '%1'").arg(QDir::toNativeSeparators(path)));
    }
    // SQLite would wait on a FIFO for ever, and take a directory or a device for an empty file.
    if (!S_ISREG(file.st_mode))
        throw Error(notAFileText(QDir::toNativeSeparators(path), file.st_mode));
    sqlite3* db = nullptr;
    QString readOnlyReason;
    if (readOnly_) {
        db = openForReading(path);
    } else {
        int failure = SQLITE_OK;
        try {
            db = openForWriting(path, failure);
        } catch (const Error& error) {
            if (!readOnlyWhereUnwritable_ || !failsAsUnwritable(failure)) throw;
            // Reading fails alike where the cause is not the writing: the first error is the one.
            try {
                db = openForReading(path);
            } catch (const Error&) {
                throw error;
            }
            readOnlyReason = unwritableReason(path, error);
        }
    }
    try {
        storesUtf8Text_ = textIsUtf8(db);
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    db_ = db;
    databasePath_ = path;
    readOnlyReason_ = readOnlyReason;
}

qint64 PackingConnection::dataVersion() const {
    return pragmaValue(db_, "PRAGMA data_version", [](sqlite3_stmt* statement) {
        return qint64(sqlite3_column_int64(statement, 0));
    });
}

void PackingConnection::close() {
    if (db_) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    databasePath_.clear();
    readOnlyReason_.clear();
}

QString PackingConnection::readOnlyNotice() const {
    return QStringLiteral(
               "The packing database '%1' can only be read: %2. Its tables are shown "
               "and can be saved as files; import, clear and changes are refused")
        .arg(QDir::toNativeSeparators(databasePath_), readOnlyReason_);
}

void PackingConnection::requireWritable() const {
    if (!readOnlyReason_.isEmpty()) throw Error(readOnlyNotice());
}

}  // namespace kelvara
