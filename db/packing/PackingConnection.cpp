#include "db/packing/PackingConnection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "db/packing/DataLink.h"
#include "db/packing/SqliteError.h"
#include "util/ConfigFile.h"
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
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw sqliteError(db);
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

// One connection serves one thread, so SQLite need not lock it at every call.
sqlite3* openDatabase(const QString& path, const QByteArray& name, int flags) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(name.constData(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const Error error =
            db ? sqliteError(db) : sqliteError(rc, QString::fromUtf8(sqlite3_errstr(rc)), path);
        sqlite3_close(db);
        throw error;
    }
    sqlite3_extended_result_codes(db, 1);
    // Other programs read and write the file meanwhile: WAL lets readers go on while we write,
    // the busy timeout waits for a writer instead of failing at once.
    sqlite3_busy_timeout(db, kBusyMs);
    return db;
}

// The size of path's file, 0 when there is none.
qint64 sizeOf(const QString& path) {
    struct stat file {};
    return ::stat(QFile::encodeName(path).constData(), &file) == 0 ? file.st_size : 0;
}

// "UTF-8", "UTF-16le" or "UTF-16be"; fixed once the database holds a table.
bool textIsUtf8(sqlite3* db) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA encoding", -1, &statement, nullptr) != SQLITE_OK) {
        throw sqliteError(db);
    }
    const bool read = sqlite3_step(statement) == SQLITE_ROW;
    const bool utf8 =
        read &&
        qstrcmp(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "UTF-8") == 0;
    sqlite3_finalize(statement);
    if (!read) throw sqliteError(db);
    return utf8;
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

sqlite3* openForWriting(const QString& path) {
    sqlite3* db = openDatabase(path, path.toUtf8(), SQLITE_OPEN_READWRITE);
    try {
        // Switching to WAL rewrites the file's header: only a packing database gets it.
        if (holdsPackingTable(db)) switchToWal(db);
        exec(db, "PRAGMA synchronous=FULL;");
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    return db;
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
    struct stat file {};
    if (::stat(QFile::encodeName(path).constData(), &file) != 0) {
        throw Error(QStringLiteral("Could not find file '%1'").arg(QDir::toNativeSeparators(path)));
    }
    // SQLite would wait on a FIFO for ever, and take a directory or a device for an empty file.
    if (!S_ISREG(file.st_mode))
        throw Error(notAFileText(QDir::toNativeSeparators(path), file.st_mode));
    sqlite3* const db = readOnly_ ? openForReading(path) : openForWriting(path);
    try {
        storesUtf8Text_ = textIsUtf8(db);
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

// The locks stand far past any byte SQLite locks in the file (from 1 GiB on), so that they never
// meet its own.
constexpr off_t kFirstLockByte = off_t(1) << 62;

// The byte of the database file that stands for a table: FNV-1a of its name regardless of case,
// since SQLite's table names are.
off_t lockByteOf(const QString& tableName) {
    quint32 hash = 2166136261u;
    for (const char c : tableName.toCaseFolded().toUtf8()) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    return kFirstLockByte + static_cast<off_t>(hash);
}

using FileIdentity = std::pair<dev_t, ino_t>;

// The descriptors this process opened on database files for their locks, and the locks it holds.
// A descriptor stays open until the process ends: closing any descriptor of a file would drop
// every lock SQLite holds on it for this process. Locks of one open file description never keep
// each other out, so the process keeps its own imports apart here.
struct LockRegistry {
    std::mutex mutex;
    std::vector<std::pair<FileIdentity, int>> descriptors;
    std::vector<std::pair<FileIdentity, off_t>> held;
};

LockRegistry& lockRegistry() {
    static LockRegistry registry;
    return registry;
}

// A descriptor of the database file open for writing, -1 with errno set when it cannot be had.
int lockDescriptorOf(LockRegistry& registry, const QByteArray& path, FileIdentity& identity) {
    struct stat file {};
    if (::stat(path.constData(), &file) == 0) {
        identity = {file.st_dev, file.st_ino};
        for (const auto& [known, fd] : registry.descriptors) {
            if (known == identity) return fd;
        }
    }
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fstat(fd, &file) != 0) return -1;  // kept open all the same, as every one is
    identity = {file.st_dev, file.st_ino};
    registry.descriptors.emplace_back(identity, fd);
    return fd;
}

}  // namespace

ImportLock::ImportLock(const PackingConnection& connection, const QString& tableName) {
    const QByteArray database = QFile::encodeName(connection.databasePath());
    LockRegistry& registry = lockRegistry();
    const std::lock_guard guard(registry.mutex);
    FileIdentity identity{};
    const int fd = lockDescriptorOf(registry, database, identity);
    if (fd < 0) {
        const int error = errno;
        // A user who may not write the database imports nothing into it: the import's first write
        // fails with SQLite's own message, before anything changes.
        if (error == EACCES || error == EPERM || error == EROFS) return;
        throw Error(QStringLiteral("Cannot open file \"%1\". %2")
                        .arg(connection.databasePath(), systemErrorText(error)));
    }
    const off_t byteOffset = lockByteOf(tableName);
    const auto refused = [&] {
        return Error(QStringLiteral("another import into %1 is running").arg(tableName));
    };
    const std::pair<FileIdentity, off_t> lock{identity, byteOffset};
    if (std::find(registry.held.begin(), registry.held.end(), lock) != registry.held.end()) {
        throw refused();
    }
    struct flock byte {};
    byte.l_type = F_WRLCK;
    byte.l_whence = SEEK_SET;
    byte.l_start = byteOffset;
    byte.l_len = 1;
    if (::fcntl(fd, F_OFD_SETLK, &byte) != 0) {
        const int error = errno;
        if (error == EAGAIN || error == EACCES) throw refused();
        throw Error(QStringLiteral("Cannot lock file \"%1\". %2")
                        .arg(connection.databasePath(), systemErrorText(error)));
    }
    registry.held.push_back(lock);
    fd_ = fd;
    identity_ = identity;
    byte_ = byteOffset;
}

ImportLock::~ImportLock() {
    if (fd_ < 0) return;
    LockRegistry& registry = lockRegistry();
    const std::lock_guard guard(registry.mutex);
    struct flock byte {};
    byte.l_type = F_UNLCK;
    byte.l_whence = SEEK_SET;
    byte.l_start = byte_;
    byte.l_len = 1;
    ::fcntl(fd_, F_OFD_SETLK, &byte);
    const std::pair<FileIdentity, off_t> lock{identity_, byte_};
    registry.held.erase(std::find(registry.held.begin(), registry.held.end(), lock));
}

}  // namespace kelvara
