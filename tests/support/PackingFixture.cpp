/*
 * Builds a packing database: the schema held as a Qt resource first, then any extra SQL. It also
 * writes a dblink.udl data link naming a provider and a data source, as UTF-16LE text or as UTF-8.
 * Failures throw std::runtime_error.
 */
#include "support/PackingFixture.h"

#include <QFile>
#include <QStringEncoder>
#include <stdexcept>

#include "support/DirectSqlite.h"

namespace kelvara::test {

namespace {

QByteArray packingSchema() {
    QFile file(QStringLiteral(":/db/schema/packing.sql"));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("packing schema resource missing");
    }
    return file.readAll();
}

}  // namespace

void createPackingDatabase(const QString& path, const QString& extraSql) {
    // Schema first, so extraSql can use its tables; each part runs on its own connection, and a
    // failing extraSql leaves the schema already stored.
    writeDirectly(path, QString::fromUtf8(packingSchema()));
    if (!extraSql.isEmpty()) writeDirectly(path, extraSql);
}

void writeDataLink(const QString& programFolder, const QString& dataSource, DataLinkForm form,
                   const QString& provider) {
    const QString body = QStringLiteral(
                             "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
                             "Provider=%1;Data Source=%2;Persist Security Info=False\r\n")
                             .arg(provider, dataSource);
    QByteArray bytes;
    // The Windows form starts with the UTF-16LE byte order mark FF FE; the plain form is UTF-8
    // without one; both end their lines with CRLF.
    if (form == DataLinkForm::Windows) {
        bytes = QByteArray("\xFF\xFE", 2) + QStringEncoder(QStringEncoder::Utf16LE).encode(body);
    } else {
        bytes = body.toUtf8();
    }
    QFile file(programFolder + QStringLiteral("/dblink.udl"));
    // A short write throws, as a failed open does.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write dblink.udl");
    }
}

}  // namespace kelvara::test
