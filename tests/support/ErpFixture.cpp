/*
 * Creates embedded ERP databases and writes the two connection files a program folder reads. It
 * also reads the state the loopback server script leaves in the build tree and opens a database
 * file to that server. Failures to write or read these files throw kelvara::Error naming the path.
 */
#include "support/ErpFixture.h"

#include <QFile>
#include <QFileInfo>

#include "db/erp/ErpScript.h"
#include "util/Error.h"

namespace kelvara::test {

namespace {

// A short write counts as a failure, as a failed open does.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        throw Error(path + QStringLiteral(": ") + file.errorString());
    }
}

// A file of tools/firebird-server.sh's state, its first line.
QString loopbackServerFile(const char* name) {
    // KELVARA_BINARY_DIR is a string literal joined at compile time.
    QFile file(QStringLiteral(KELVARA_BINARY_DIR "/firebird-server/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(file.fileName() + QStringLiteral(": ") + file.errorString() +
                    QStringLiteral(" (tools/firebird-server.sh start, as root)"));
    }
    // Only the first line, trimmed, so the trailing newline is dropped; an empty file gives an
    // empty string.
    return QString::fromUtf8(file.readLine()).trimmed();
}

}  // namespace

QString erpClientLibrary() { return QStringLiteral("libfbclient.so.2"); }

QString createErpDatabase(const QString& folder, const QString& name, const QString& extraSql) {
    const QString path = folder + u'/' + name + QStringLiteral(".fdb");
    // The newline lets extraSql begin on a line of its own after the standard script.
    kelvara::createErpDatabase(erpClientLibrary(), path, erpTablesScript() + u'\n' + extraSql);
    return path;
}

void writeErpConfig(const QString& programFolder, const QString& database,
                    const QString& password) {
    // arg(database, password) fills %1 and %2 in a single pass, so a '%' in the database path is
    // never taken for the password's placeholder.
    writeFile(programFolder + QStringLiteral("/dbxconnections.ini"),
              QStringLiteral("[Tundrel]\n"
                             "DriverName=Interbase\n"
                             "Database=%1\n"
                             "RoleName=RoleName\n"
                             "User_Name=SYSDBA\n"
                             "Password=%2\n"
                             "ServerCharSet=\n"
                             "SQLDialect=3\n")
                  .arg(database, password)
                  .toUtf8());
    // As the operator keeps it: the password is the owner's alone.
    QFile::setPermissions(programFolder + QStringLiteral("/dbxconnections.ini"),
                          QFile::ReadOwner | QFile::WriteOwner);
    // VendorLib names the same library that createErpDatabase was given.
    writeFile(programFolder + QStringLiteral("/dbxdrivers.ini"), QStringLiteral("[Interbase]\n"
                                                                                "VendorLib=%1\n")
                                                                     .arg(erpClientLibrary())
                                                                     .toUtf8());
}

bool loopbackServerWanted() {
    // Only the exact text "1" counts; unset or "true" gives false.
    return qEnvironmentVariable("KELVARA_TEST_FIREBIRD") == QStringLiteral("1");
}

// toInt gives 0 when the file's first line is not a number.
int loopbackServerPort() { return loopbackServerFile("port").toInt(); }

QString loopbackServerPassword() { return loopbackServerFile("password"); }

void shareWithServer(const QString& database) {
    // The folder stays the operator's alone to change: it holds the files that decide what runs.
    QFile::setPermissions(QFileInfo(database).absolutePath(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                              QFileDevice::ReadOther | QFileDevice::ExeOther);
    // The file is read-write for others but not for the group, so the server's user reaches it
    // through the folder's read and search rights.
    QFile::setPermissions(database, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ReadOther | QFileDevice::WriteOther);
}

}  // namespace kelvara::test
