#pragma once

#include <QString>
#include <memory>

namespace kelvara {

class FirebirdClient;

// The named connection to the ERP database, read only. Its parameters are the lines of the
// connection's section in "dbxconnections.ini"; its DriverName names the section of
// "dbxdrivers.ini" whose VendorLib is the client library loaded. Both files sit in the program's
// folder. The connection opens at the first query and stays open.
class ErpConnection {
public:
    explicit ErpConnection(QString programFolder, QString connectionName = QStringLiteral("Tundrel"),
                           QString componentName = QStringLiteral("SQLConnection1"));
    ~ErpConnection();
    ErpConnection(const ErpConnection&) = delete;
    ErpConnection& operator=(const ErpConnection&) = delete;

    const QString& componentName() const { return componentName_; }
    bool connected() const;
    void open();  // no-op when connected
    void close();

    // For ErpQuery: the loaded client and the attachment; open() first.
    FirebirdClient& client();

private:
    QString programFolder_;
    QString connectionName_;
    QString componentName_;
    std::unique_ptr<FirebirdClient> client_;
};

}  // namespace kelvara
