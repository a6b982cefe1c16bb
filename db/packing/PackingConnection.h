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
    // A connection that only reads opens the file read-only, so that reading works where writing
    // fails: a full disk, a read-only folder. Set before open().
    void setReadOnly(bool readOnly) { readOnly_ = readOnly; }
    // The window shows and exports what a database holds even where it cannot write it: open()
    // then opens it read-only, and says why (readOnlyReason()). Set before open().
    void setReadOnlyWhereUnwritable(bool fallBack) { readOnlyWhereUnwritable_ = fallBack; }
    // Why a connection that was to write only reads; empty when it writes or was asked to read.
    const QString& readOnlyReason() const { return readOnlyReason_; }
    // What the operator is told once: the database, why it is only read, and what that allows.
    QString readOnlyNotice() const;
    // Throws, saying so, when the database is open read-only because it cannot be written; the
    // commands that write check it before they start.
    void requireWritable() const;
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
    bool readOnlyWhereUnwritable_ = false;
    QString readOnlyReason_;
    bool storesUtf8Text_ = true;
};

}  // namespace kelvara
