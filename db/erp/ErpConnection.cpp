/*
 * Opens and closes the read-only ERP connection. open() reads the connection's section from
 * dbxconnections.ini and its driver's section from dbxdrivers.ini, loads the VendorLib client,
 * attaches, and starts the single read-only transaction that the queries share. When the database
 * is opened in process, a LockFolderClaim is held around the attachment. close() first makes
 * registered queries drop their statements, then commits and detaches, releasing the transaction,
 * client and claim in that order.
 */
#include "db/erp/ErpConnection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <optional>

#include "db/erp/EngineLockFolder.h"
#include "db/erp/ErpQuery.h"
#include "db/erp/FirebirdClient.h"
#include "db/erp/LockFolderClaim.h"
#include "util/ConfigFile.h"
#include "util/Error.h"
#include "util/ErrorText.h"
#include "util/IniSection.h"

namespace kelvara {

namespace {

// Reads the whole file and returns the named section. A missing file, an unreadable file and a
// missing section each throw an error naming the path.
IniSection requireSection(const QString& path, const QString& name, const QString& what) {
    QByteArray text;
    if (const int error = readConfigFile(path, text)) {
        if (error == ENOENT) {
            throw Error(QStringLiteral("Driver/Connection Registry File '%1' not found").arg(path));
        }
        throw Error(QStringLiteral("Driver/Connection Registry File '%1' cannot be read: %2")
                        .arg(path, systemErrorText(error)));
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

// Each query removes itself on destruction, so every query must be gone before its connection.
ErpConnection::~ErpConnection() { Q_ASSERT(queries_.isEmpty()); }

bool ErpConnection::connected() const {
    // A broken client counts as not connected, so the next open() closes it and attaches again.
    return client_ && client_->attached() && !client_->broken();
}

void ErpConnection::open() {
    if (connected()) return;
    // Releases a broken earlier client before a new library is loaded; for a broken client close()
    // skips the commit and detach.
    close();
    const QString folder = QFileInfo(programFolder_).absoluteFilePath() + u'/';
    const QString connectionsFile = folder + QStringLiteral("dbxconnections.ini");
    const QString driversFile = folder + QStringLiteral("dbxdrivers.ini");

    const IniSection params =
        requireSection(connectionsFile, connectionName_, QStringLiteral("Connection"));
    const QByteArray driverName = params.value(u"DriverName");
    // An empty value covers both a missing key and one written as empty.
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
    // For example, "3" gives dialect 3, while "x" or "70000" (beyond an unsigned short) fails the
    // parse and throws.
    if (!dialect.isEmpty()) {
        bool ok = false;
        login.dialect = dialect.toUShort(&ok);
        if (!ok) throw Error(QStringLiteral("Invalid SQLDialect property"));
    }

    // A bare name is left to the system's library search; a path is the program folder's, not
    // the working directory's.
    QString library = QFile::decodeName(vendorLib);
    // For example, "lib/libfbclient.so" under folder "/opt/k/" becomes
    // "/opt/k/lib/libfbclient.so".
    if (library.contains(u'/')) library = QDir::cleanPath(QDir(folder).absoluteFilePath(library));
    auto client = std::make_unique<FirebirdClient>(library, answerTimeout_);
    std::unique_ptr<LockFolderClaim> claim;
    // prepareEngineLockFolder throws before any claim is made when the lock folder is not this
    // user's own.
    if (opensInProcess(database)) {
        prepareEngineLockFolder();
        claim = std::make_unique<LockFolderClaim>(QFile::decodeName(database));
    }
    try {
        client->attach(database, login);
    } catch (const Error& error) {
        // Held alone by an engine of another process: one that keeps to the installed settings.
        if (!claim || !error.message().contains(QLatin1String(
                          "Database already opened with engine instance, incompatible"))) {
            throw;
        }
        throw Error(error.message() +
                    QStringLiteral("\nAnother program holds the ERP database \"%1\" for itself "
                                   "(an older kelvara, isql-fb, or a Firebird server in its "
                                   "Super mode): end it, or reach the database through a "
                                   "server, and try again")
                        .arg(QFile::decodeName(database)));
    }
    // client_ is set last, so connected() stays false until the transaction exists.
    claim_ = std::move(claim);
    transaction_ = std::make_unique<FirebirdTransaction>(
        *client, FirebirdTransaction::Kind::ReadOnlyReadCommitted);
    client_ = std::move(client);
}

void ErpConnection::close() {
    if (!client_) return;
    // Statements are prepared on this attachment, so they must go before it does.
    for (ErpQuery* query : std::as_const(queries_)) query->dropStatement();
    // Let go of once the engine here has closed the file, after the client below.
    const std::unique_ptr<LockFolderClaim> claim = std::move(claim_);
    // The library is unloaded even when the server reports a failed commit or detach.
    std::unique_ptr<FirebirdClient> client = std::move(client_);
    // Declared after the client, so this local is destroyed first, before the client and its
    // library.
    std::unique_ptr<FirebirdTransaction> transaction = std::move(transaction_);
    // A lost connection has nothing left to end; its error was reported when it was lost.
    if (client->broken()) return;
    // If commit throws, detach is skipped, but the locals are still destroyed in reverse order.
    transaction->commit();
    client->detach();
}

// A query adds itself once, in its constructor, so removing the first match is enough.
void ErpConnection::removeQuery(ErpQuery* query) { queries_.removeOne(query); }

FirebirdClient& ErpConnection::client() {
    // Valid only between a successful open() and close().
    Q_ASSERT(client_);
    return *client_;
}

FirebirdTransaction& ErpConnection::transaction() {
    Q_ASSERT(transaction_);
    return *transaction_;
}

}  // namespace kelvara
