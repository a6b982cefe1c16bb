/*
 * Fills ITEM in an existing SQLite file with generated rows. The column names and types are read
 * from the table itself, and each column gets a SQL expression over a row counter x. One recursive
 * query then inserts every row inside a single transaction.
 */
#include "ItemRows.h"

#include <sqlite3.h>

#include <QStringList>
#include <stdexcept>
#include <string>

namespace kelvara::bench {

namespace {

// The message is copied before sqlite3_free, so the exception keeps its own text.
void exec(sqlite3* db, const QString& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "sqlite error";
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

}  // namespace

void fillItems(const QString& path, int rows) {
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    QStringList columns;
    QStringList values;
    sqlite3_stmt* info = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA table_info(ITEM)", -1, &info, nullptr);
    for (int i = 0; sqlite3_step(info) == SQLITE_ROW; ++i) {
        const QString name =
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(info, 1)));
        const QString type =
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(info, 2)));
        columns.append(name);
        if (type == u"INTEGER") {
            // The column at position i gets (x * (i + 1)) % 100000; for example, i = 2 and x = 7
            // give 21.
            values.append(QStringLiteral("(x * %1) % 100000").arg(i + 1));
        } else if (name.startsWith(u"POS_CODE")) {
            // For example, x = 5 gives 4710000000005, padded to 13 digits.
            values.append(QStringLiteral("printf('%013d', 4710000000000 + x)"));
        } else if (name == u"SYO_NAME_1" || name == u"SYO_NAME_2") {
            values.append(QStringLiteral("'台灣高山蘋果（大）' || x"));
        } else {
            values.append(QStringLiteral("''"));
        }
    }
    sqlite3_finalize(info);
    // arg(rows) fills %1 first, and the columns and values go in together in one pass, so the '%'
    // signs inside the expressions are never taken as placeholders.
    exec(db, QStringLiteral("BEGIN; WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n"
                            " WHERE x < %1) INSERT INTO ITEM (%2) SELECT %3 FROM n; COMMIT;")
                 .arg(rows)
                 .arg(columns.join(u','), values.join(u',')));
    sqlite3_close(db);
}

}  // namespace kelvara::bench
