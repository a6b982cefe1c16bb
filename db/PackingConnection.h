#pragma once

#include <QString>

struct sqlite3;

namespace kelvara {

// The connection to the packing database (ADOConnection1). Its connection string is
// "FILE NAME=<data link file>"; the data link file names the provider and the database file.
// A SQLite provider is the one this platform has. Other programs may read and write the file
// meanwhile (WAL journal, busy timeout).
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

    sqlite3* handle() const { return db_; }

private:
    QString componentName_;
    QString connectionString_;
    QString databasePath_;
    sqlite3* db_ = nullptr;
};

}  // namespace kelvara
