/*
 * Each call opens a SQLite connection of its own, runs every statement of the text in turn and
 * closes the connection again. Rows go to a callback while their statement holds them. Any failure
 * throws std::runtime_error carrying SQLite's message. writeDirectly and readBack build on the
 * same runner: one opens the file read-write, creating it when absent, and drops rows; the other
 * joins the rows into text.
 */
#include "support/DirectSqlite.h"

#include <sqlite3.h>

#include <stdexcept>

namespace kelvara::test {

namespace {

constexpr int kOtherWriterWaitMs = 10000;

class DirectConnection {
public:
    DirectConnection(const QString& path, int flags) {
        const int status = sqlite3_open_v2(path.toUtf8().constData(), &db_, flags, nullptr);
        if (status != SQLITE_OK) fail("cannot open " + path.toStdString());
        // Waits up to ten seconds while another process holds the lock, instead of failing with a
        // busy status at once.
        sqlite3_busy_timeout(db_, kOtherWriterWaitMs);
    }
    ~DirectConnection() { sqlite3_close(db_); }
    DirectConnection(const DirectConnection&) = delete;
    DirectConnection& operator=(const DirectConnection&) = delete;

    void run(const QString& sql, const std::function<void(sqlite3_stmt*)>& eachRow) {
        const QByteArray text = sql.toUtf8();
        const char* next = text.constData();
        // prepare_v2 moves next past the statement it compiled, so a script "CREATE ...; INSERT
        // ...;" takes two passes and the loop ends at the text's terminating NUL.
        while (*next != '\0') {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db_, next, -1, &statement, &next) != SQLITE_OK)
                fail("cannot prepare " + sql.left(200).toStdString());
            // next has already moved on, so skipping makes progress.
            if (statement == nullptr) continue;  // blanks or a comment
            int status;
            while ((status = sqlite3_step(statement)) == SQLITE_ROW)
                if (eachRow) eachRow(statement);
            // Finalized before the status check, so a failure does not leave the statement open;
            // statements before it in the script stay applied.
            sqlite3_finalize(statement);
            if (status != SQLITE_DONE) fail("cannot run " + sql.left(200).toStdString());
        }
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        // db_ is null only when SQLite gave no handle at all.
        throw std::runtime_error(what + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory"));
    }

    sqlite3* db_ = nullptr;
};

}  // namespace

void readDirectly(const QString& path, const QString& sql,
                  const std::function<void(sqlite3_stmt*)>& eachRow) {
    // The temporary connection closes at the end of this statement, also when run throws.
    DirectConnection(path, SQLITE_OPEN_READONLY).run(sql, eachRow);
}

void writeDirectly(const QString& path, const QString& sql) {
    DirectConnection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).run(sql, {});
}

QString readBack(const QString& path, const QString& sql) {
    QStringList rows;
    readDirectly(path, sql, [&](sqlite3_stmt* statement) {
        QStringList values;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            // sqlite3_column_text gives null for a NULL value and text for numbers and blobs.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
            values.append(text ? QString::fromUtf8(text) : QStringLiteral("<null>"));
        }
        rows.append(values.join(u'|'));
    });
    return rows.join(u'\n');
}

}  // namespace kelvara::test
