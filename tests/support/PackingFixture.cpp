#include "support/PackingFixture.h"

#include <sqlite3.h>

#include <QFile>
#include <QStringEncoder>
#include <stdexcept>

namespace kelvara::test {

namespace {

QByteArray packingSchema() {
    QFile file(QStringLiteral(":/db/schema/packing.sql"));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("packing schema resource missing");
    }
    return file.readAll();
}

void exec(sqlite3* db, const QByteArray& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "sqlite error";
        sqlite3_free(error);
        throw std::runtime_error(message + " in: " + sql.left(200).toStdString());
    }
}

}  // namespace

void createPackingDatabase(const QString& path, const QString& extraSql) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot create " + path.toStdString());
    }
    try {
        exec(db, packingSchema());
        if (!extraSql.isEmpty()) {
            exec(db, extraSql.toUtf8());
        }
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    sqlite3_close(db);
}

void writeDataLink(const QString& programFolder, const QString& dataSource, DataLinkForm form,
                   const QString& provider) {
    const QString body = QStringLiteral(
                             "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
                             "Provider=%1;Data Source=%2;Persist Security Info=False\r\n")
                             .arg(provider, dataSource);
    QByteArray bytes;
    if (form == DataLinkForm::Windows) {
        bytes = QByteArray("\xFF\xFE", 2) + QStringEncoder(QStringEncoder::Utf16LE).encode(body);
    } else {
        bytes = body.toUtf8();
    }
    QFile file(programFolder + QStringLiteral("/dblink.udl"));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write dblink.udl");
    }
}

}  // namespace kelvara::test
