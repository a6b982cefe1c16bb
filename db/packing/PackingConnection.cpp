#include "db/packing/PackingConnection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <chrono>
#include <thread>

#include "db/packing/DataLink.h"
#include "db/packing/SqliteError.h"
#include "util/DriveMap.h"
#include "util/Error.h"
#include "util/ErrorText.h"

namespace kelvara {

namespace {

constexpr int kBusyMs = 5000;  // how long a call waits for another program's lock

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
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const QString message = QString::fromUtf8(error ? error : sqlite3_errmsg(db));
        sqlite3_free(error);
        throw Error(message);
    }
}

// Two programs that open a file still in rollback mode at once both ask for the switch; SQLite
// answers one of them busy at once rather than let each wait for the other. That one asks
// again, as long as the busy timeout would have waited; by then the switch is usually made.
void switchToWal(sqlite3* db) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyMs);
    for (;;) {
        const int rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) return;
        if ((rc & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) {
            throw sqliteError(db);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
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
    sqlite3_busy_timeout(db, kBusyMs);
    try {
        // Switching to WAL rewrites the file's header: only a packing database gets it.
        if (holdsPackingTable(db)) switchToWal(db);
        exec(db, "PRAGMA synchronous=FULL;");
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    db_ = db;
    databasePath_ = path;
}

qint64 PackingConnection::dataVersion() const {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &statement, nullptr) != SQLITE_OK) {
        throw sqliteError(db_);
    }
    const bool read = sqlite3_step(statement) == SQLITE_ROW;
    const qint64 version = read ? sqlite3_column_int64(statement, 0) : 0;
    sqlite3_finalize(statement);
    if (!read) throw sqliteError(db_);
    return version;
}

void PackingConnection::close() {
    if (db_) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    databasePath_.clear();
}

namespace {

// The byte of the lock file that stands for a table: FNV-1a of its name regardless of case,
// since SQLite's table names are.
off_t lockByteOf(const QString& tableName) {
    quint32 hash = 2166136261u;
    for (const char c : tableName.toCaseFolded().toUtf8()) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    return static_cast<off_t>(hash);
}

int openLockFile(const QByteArray& path, mode_t mode) {
    for (;;) {
        const int created = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (created >= 0) {
            // The mode as given, not as the umask left it.
            ::fchmod(created, mode);
            return created;
        }
        if (errno != EEXIST) return -1;
        const int opened = ::open(path.constData(), O_RDWR | O_CLOEXEC);
        if (opened >= 0 || errno != ENOENT) return opened;
    }
}

}  // namespace

ImportLock::ImportLock(const PackingConnection& connection, const QString& tableName) {
    const QByteArray database = QFile::encodeName(connection.databasePath());
    const QByteArray path = database + "-import.lock";
    struct stat databaseFile {};
    const mode_t mode =
        ::stat(database.constData(), &databaseFile) == 0 ? databaseFile.st_mode & 0666 : 0644;
    fd_ = openLockFile(path, mode);
    if (fd_ < 0) {
        throw Error(QStringLiteral("Cannot open file \"%1\". %2")
                        .arg(QFile::decodeName(path), systemErrorText(errno)));
    }
    struct flock byte {};
    byte.l_type = F_WRLCK;
    byte.l_whence = SEEK_SET;
    byte.l_start = lockByteOf(tableName);
    byte.l_len = 1;
    if (::fcntl(fd_, F_OFD_SETLK, &byte) != 0) {
        const int error = errno;
        ::close(fd_);
        if (error == EAGAIN || error == EACCES) {
            throw Error(QStringLiteral("another import into %1 is running").arg(tableName));
        }
        throw Error(QStringLiteral("Cannot lock file \"%1\". %2")
                        .arg(QFile::decodeName(path), systemErrorText(error)));
    }
}

ImportLock::~ImportLock() { ::close(fd_); }

}  // namespace kelvara
