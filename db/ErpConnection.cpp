/*
 * Opens a read-only connection to the ERP database from two ini files in the program folder. The
 * connection's section gives DriverName, Database, the login and the dialect; the driver section
 * named by DriverName gives VendorLib, the client library to load. open() builds a FirebirdClient,
 * attaches and starts one read-only, read-committed transaction that every query shares. close()
 * first makes each registered query drop its statement, then commits and detaches. connected()
 * turns false once the client reports itself broken, so the next open() closes and connects anew.
 */
#include "db/ErpConnection.h"

#include <QFile>
#include <QFileInfo>
#include <optional>

#include "db/ErpQuery.h"
#include "db/FirebirdClient.h"
#include "text/Error.h"

namespace kelvara {

namespace {

// One section of an ini file the way Windows reads it: section and key names regardless of
// letter case, blanks around them and around the value dropped. Values stay bytes, since a
// password or a path may hold any of them.
class IniSection {
public:
    // Throws when the file cannot be opened, but returns an empty optional when the section is
    // absent. Only the first matching section is read: because of `!section`, a second "[Tundrel]"
    // header sets inSection to false and its keys are ignored.
    static std::optional<IniSection> read(const QString& path, const QString& name) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw Error(QStringLiteral("Driver/Connection Registry File '%1' not found").arg(path));
        }
        std::optional<IniSection> section;
        bool inSection = false;
        // trimmed() also strips the '\r' of CRLF lines, so Windows line endings need no extra
        // handling.
        for (const QByteArray& rawLine : file.readAll().split('\n')) {
            const QByteArray line = rawLine.trimmed();
            if (line.startsWith('[') && line.endsWith(']')) {
                const QString header = QString::fromLatin1(line.mid(1, line.size() - 2).trimmed());
                inSection = !section && header.compare(name, Qt::CaseInsensitive) == 0;
                if (inSection) section.emplace();
                continue;
            }
            const qsizetype equals = line.indexOf('=');
            // Lines outside the section, comment lines starting with ';' and lines without '=' are
            // skipped. "Database = host:/data/erp.fdb" becomes the key "Database" and the value
            // "host:/data/erp.fdb"; only the first '=' splits, so a value may itself hold '='.
            if (!inSection || line.startsWith(';') || equals < 0) continue;
            section->values_.append(
                {QString::fromLatin1(line.left(equals).trimmed()), line.mid(equals + 1).trimmed()});
        }
        return section;
    }

    // On duplicate keys the first one wins; a missing key gives empty bytes, so callers treat
    // missing and empty alike.
    QByteArray value(QStringView key) const {
        for (const auto& [name, value] : values_) {
            if (name.compare(key, Qt::CaseInsensitive) == 0) return value;
        }
        return {};
    }

private:
    QList<std::pair<QString, QByteArray>> values_;
};

IniSection requireSection(const QString& path, const QString& name, const QString& what) {
    std::optional<IniSection> section = IniSection::read(path, name);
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

// Each ErpQuery registers itself in its constructor and leaves in its destructor, so every query
// must be destroyed before its connection.
ErpConnection::~ErpConnection() { Q_ASSERT(queries_.isEmpty()); }

bool ErpConnection::connected() const {
    return client_ && client_->attached() && !client_->broken();
}

void ErpConnection::open() {
    if (connected()) return;
    close();
    // absoluteFilePath resolves a relative program folder against the current directory.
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
    // Without SQLDialect the Login keeps its default dialect. "3" becomes 3, while "x" or a number
    // beyond the range of an unsigned short throws.
    const QByteArray dialect = params.value(u"SQLDialect");
    if (!dialect.isEmpty()) {
        bool ok = false;
        login.dialect = dialect.toUShort(&ok);
        if (!ok) throw Error(QStringLiteral("Invalid SQLDialect property"));
    }

    // The client stays local until both the attach and the transaction start have succeeded. If
    // either throws, the unique_ptr destroys it and client_ stays null, so connected() remains
    // false.
    auto client = std::make_unique<FirebirdClient>(QFile::decodeName(vendorLib), answerTimeout_);
    client->attach(database, login);
    transaction_ = std::make_unique<FirebirdTransaction>(
        *client, FirebirdTransaction::Kind::ReadOnlyReadCommitted);
    client_ = std::move(client);
}

void ErpConnection::close() {
    if (!client_) return;
    // Statements are prepared on this attachment and transaction, so they are dropped before the
    // commit and the detach below.
    for (ErpQuery* query : std::as_const(queries_)) query->dropStatement();
    // The library is unloaded even when the server reports a failed commit or detach.
    std::unique_ptr<FirebirdClient> client = std::move(client_);
    std::unique_ptr<FirebirdTransaction> transaction = std::move(transaction_);
    // A lost connection has nothing left to end; its error was reported when it was lost.
    if (client->broken()) return;
    transaction->commit();
    client->detach();
}

// Only checked by assertion in debug builds; callers must call open() first.
FirebirdClient& ErpConnection::client() {
    Q_ASSERT(client_);
    return *client_;
}

FirebirdTransaction& ErpConnection::transaction() {
    Q_ASSERT(transaction_);
    return *transaction_;
}

}  // namespace kelvara
