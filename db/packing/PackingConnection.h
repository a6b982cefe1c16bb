#pragma once

#include <sys/types.h>

#include <QString>
#include <utility>

struct sqlite3;

namespace kelvara {

// The connection to the packing database (ADOConnection1). Its connection string is
// "FILE NAME=<data link file>"; the data link file names the provider and the database file.
// A SQLite provider is the one this platform has. Other programs may read and write the file
// meanwhile (WAL journal, busy timeout). A file that holds none of the packing tables (a
// zero-byte file among them) is opened as it is, so that a run failing on it leaves it untouched.
class PackingConnection {
public:
    explicit PackingConnection(QString componentName = QStringLiteral("ADOConnection1"));
    ~PackingConnection();
    PackingConnection(const PackingConnection&) = delete;
    PackingConnection& operator=(const PackingConnection&) = delete;

    const QString& componentName() const { return componentName_; }
    void setConnectionString(const QString& text);
    const QString& connectionString() const { return connectionString_; }
    bool connected() const { return db_ != nullptr; }
    // A connection that only reads opens the file read-only, so that reading works where writing
    // fails: a full disk, a read-only folder. Set before open().
    void setReadOnly(bool readOnly) { readOnly_ = readOnly; }
    void open();  // no-op when connected
    void close();
    const QString& databasePath() const { return databasePath_; }
    // Changes whenever another connection, of this process or another, commits a change to the
    // database; this connection's own commits leave it (PRAGMA data_version).
    qint64 dataVersion() const;
    // Whether the database stores its text as UTF-8 (PRAGMA encoding), not UTF-16.
    bool storesUtf8Text() const { return storesUtf8Text_; }

    sqlite3* handle() const { return db_; }

private:
    QString componentName_;
    QString connectionString_;
    QString databasePath_;
    sqlite3* db_ = nullptr;
    bool readOnly_ = false;
    bool storesUtf8Text_ = true;
};

// Keeps any other import into one table of the packing database out while it lives, whichever
// process runs it, the window's or a batch run's, and by whichever path it reaches the file (a
// symbolic link, "..", another hard link): an open-file-description lock on one byte (per table)
// of the database file itself, far from the bytes SQLite locks. The kernel drops the lock when
// the process ends, however it ends, so no stale lock outlives a killed run, and no file of its
// own can keep a later user out. Taken on an open connection.
// A user who may not write the database takes no lock: the import's first write fails.
// Errors: "another import into <table> is running" when another holds it; "Cannot open file
// "<path>". <system's text>" when the database file cannot be opened, "Cannot lock file ..."
// when the file system takes no such lock.
class ImportLock {
public:
    ImportLock(const PackingConnection& connection, const QString& tableName);
    ~ImportLock();
    ImportLock(const ImportLock&) = delete;
    ImportLock& operator=(const ImportLock&) = delete;

private:
    int fd_ = -1;  // owned by the process, not the lock; -1 when no lock is held
    std::pair<dev_t, ino_t> identity_{};
    off_t byte_ = 0;
};

}  // namespace kelvara
