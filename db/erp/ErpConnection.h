#pragma once

#include <QList>
#include <QString>
#include <memory>

namespace kelvara {

class ErpQuery;
class FirebirdClient;
class FirebirdTransaction;
class LockFolderClaim;

// The named connection to the ERP database, read only. Its parameters are the lines of the
// connection's section in "dbxconnections.ini"; its DriverName names the section of
// "dbxdrivers.ini" whose VendorLib is the client library loaded. Both files sit in the program's
// folder. The connection opens at the first query and stays open. It outlives its queries.
// A call that waits longer than the answer timeout for the server ends with "ERP server did not
// answer within N seconds" and loses the connection; the next query connects again.
class ErpConnection {
public:
    explicit ErpConnection(QString programFolder,
                           QString connectionName = QStringLiteral("Tundrel"),
                           QString componentName = QStringLiteral("SQLConnection1"));
    ~ErpConnection();
    ErpConnection(const ErpConnection&) = delete;
    ErpConnection& operator=(const ErpConnection&) = delete;

    static constexpr int kDefaultAnswerTimeout = 300;

    const QString& componentName() const { return componentName_; }
    void setAnswerTimeout(int seconds) { answerTimeout_ = seconds; }  // from the next connect
    bool connected() const;
    void open();  // no-op when connected
    void close();

    // For ErpQuery, open() first: the loaded client with the attachment, and the one read-only
    // read-committed transaction that every query runs in. Read committed, each run sees what
    // others committed before it; read only, it holds back none of the server's garbage
    // collection, so it may stay open as long as the connection.
    FirebirdClient& client();
    FirebirdTransaction& transaction();

private:
    friend class ErpQuery;
    // Queries keep statements prepared on the attachment; they drop them when it closes.
    void addQuery(ErpQuery* query) { queries_.append(query); }
    void removeQuery(ErpQuery* query);

    QString programFolder_;
    QString connectionName_;
    QString componentName_;
    int answerTimeout_ = kDefaultAnswerTimeout;
    // While an engine here has the database file open: declared before the client, so that a
    // connection destroyed without close() lets go of it last.
    std::unique_ptr<LockFolderClaim> claim_;
    std::unique_ptr<FirebirdClient> client_;
    std::unique_ptr<FirebirdTransaction> transaction_;
    QList<ErpQuery*> queries_;
};

}  // namespace kelvara
