/*
 * Test helpers that open a database file through a sqlite3 connection of their own, use it once
 * and close it. readBack opens the file read-only and flattens the query's rows to text.
 * writeDirectly runs SQL on it and asserts that it succeeded.
 */
#include "DirectSqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QStringList>

namespace kelvara::test {

QString readBack(const QString& path, const QString& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    QStringList rows;
    // On a failed prepare, SQLite's error message becomes the result, so a wrong query shows up in
    // the assertion's output.
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            QStringList values;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                // sqlite3_column_text gives null only for SQL NULL, hence "<null>". Other types
                // come back as SQLite's text form of the value.
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
                values.append(text ? QString::fromUtf8(text) : QStringLiteral("<null>"));
            }
            rows.append(values.join(u'|'));
        }
    } else {
        rows.append(QString::fromUtf8(sqlite3_errmsg(db)));
    }
    // Finalizing a null statement is a no-op, so this also holds when prepare failed.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows.join(u'\n');
}

void writeDirectly(const QString& path, const QString& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    // Waits up to 5000 ms for a lock held by another connection instead of failing at once with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(db, 5000);
    ASSERT_EQ(sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
}

}  // namespace kelvara::test
