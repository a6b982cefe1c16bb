#include "db/erp/ErpConnection.h"

#include <QFile>
#include <QFileInfo>
#include <optional>

#include "db/erp/ErpQuery.h"
#include "db/erp/FirebirdClient.h"
#include "util/ConfigFile.h"
#include "util/Error.h"
#include "util/IniSection.h"

namespace kelvara {

namespace {

IniSection requireSection(const QString& path, const QString& name, const QString& what) {
    QByteArray text;
    if (readConfigFile(path, text) != 0) {
        throw Error(QStringLiteral("Driver/Connection Registry File '%1' not found").arg(path));
    }
    std::optional<IniSection> section = IniSection::find(text, name);
    if (!section) {
        throw Error(QStringLiteral("%1 '%2' not found in '%3'").arg(what, name, path));
    }
    return *section;
}

}  // namespace

ErpConnection::ErpConnection(QString programFolder, QString connectionName, QString componentName)
    : programFolder_(std::move(programFolder)),
      connectionName_(std::move(connectionName)),
      componentName_(std::move(componentName)) {}

ErpConnection::~ErpConnection() { Q_ASSERT(queries_.isEmpty()); }

bool ErpConnection::connected() const {
    return client_ && client_->attached() && !client_->broken();
}

void ErpConnection::open() {
    if (connected()) return;
    close();
    const QString folder = QFileInfo(programFolder_).absoluteFilePath() + u'/';
    const QString connectionsFile = folder + QStringLiteral("dbxconnections.ini");
    const QString driversFile = folder + QStringLiteral("dbxdrivers.ini");

    const IniSection params =
        requireSection(connectionsFile, connectionName_, QStringLiteral("Connection"));
    const QByteArray driverName = params.value(u"DriverName");
    if (driverName.isEmpty()) throw Error(QStringLiteral("Missing Driver Name property"));
    const IniSection driver =
        requireSection(driversFile, QString::fromLatin1(driverName), QStringLiteral("Driver"));
    const QByteArray vendorLib = driver.value(u"VendorLib");
    if (vendorLib.isEmpty()) throw Error(QStringLiteral("Missing VendorLib property"));
    const QByteArray database = params.value(u"Database");
    if (database.isEmpty()) throw Error(QStringLiteral("Missing Database property"));

    FirebirdClient::Login login;
    login.user = params.value(u"User_Name");
    login.password = params.value(u"Password");
    login.charSet = params.value(u"ServerCharSet");
    const QByteArray dialect = params.value(u"SQLDialect");
    if (!dialect.isEmpty()) {
        bool ok = false;
        login.dialect = dialect.toUShort(&ok);
        if (!ok) throw Error(QStringLiteral("Invalid SQLDialect property"));
    }

    auto client = std::make_unique<FirebirdClient>(QFile::decodeName(vendorLib), answerTimeout_);
    client->attach(database, login);
    transaction_ = std::make_unique<FirebirdTransaction>(
        *client, FirebirdTransaction::Kind::ReadOnlyReadCommitted);
    client_ = std::move(client);
}

void ErpConnection::close() {
    if (!client_) return;
    for (ErpQuery* query : std::as_const(queries_)) query->dropStatement();
    // The library is unloaded even when the server reports a failed commit or detach.
    std::unique_ptr<FirebirdClient> client = std::move(client_);
    std::unique_ptr<FirebirdTransaction> transaction = std::move(transaction_);
    // A lost connection has nothing left to end; its error was reported when it was lost.
    if (client->broken()) return;
    transaction->commit();
    client->detach();
}

void ErpConnection::removeQuery(ErpQuery* query) { queries_.removeOne(query); }

FirebirdClient& ErpConnection::client() {
    Q_ASSERT(client_);
    return *client_;
}

FirebirdTransaction& ErpConnection::transaction() {
    Q_ASSERT(transaction_);
    return *transaction_;
}

}  // namespace kelvara
