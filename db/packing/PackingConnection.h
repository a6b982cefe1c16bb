#pragma once

#include <QString>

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
    void open();  // no-op when connected
    void close();
    const QString& databasePath() const { return databasePath_; }
    // Changes whenever another connection, of this process or another, commits a change to the
    // database; this connection's own commits leave it (PRAGMA data_version).
    qint64 dataVersion() const;

    sqlite3* handle() const { return db_; }

private:
    QString componentName_;
    QString connectionString_;
    QString databasePath_;
    sqlite3* db_ = nullptr;
};

// Keeps any other import into one table of the packing database out while it lives, whichever
// process runs it, the window's or a batch run's: an open-file-description lock on one byte (per
// table) of "<database>-import.lock" beside the database (not of the database file: closing any
// descriptor of that file would drop the locks SQLite holds on it for this process). The kernel
// drops the lock when the process ends, however it ends, so no stale lock outlives a killed run.
// Taken on an open connection. The lock file gets the database file's permissions, as SQLite
// gives its journal files, so that every user of the database can take it.
// Errors: "another import into <table> is running" when another holds it; "Cannot open file
// "<path>". <system's text>" when the lock file cannot be opened or created, "Cannot lock file
// ..." when the file system takes no such lock.
class ImportLock {
public:
    ImportLock(const PackingConnection& connection, const QString& tableName);
    ~ImportLock();
    ImportLock(const ImportLock&) = delete;
    ImportLock& operator=(const ImportLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace kelvara
