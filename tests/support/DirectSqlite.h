#pragma once

#include <QString>
#include <QStringList>
#include <functional>

struct sqlite3_stmt;

namespace kelvara::test {

// Runs sql on the file through a connection of its own, as another program would: read only
// for a read, waiting up to ten seconds for another writer's lock, each statement to its end.
// Any error, a busy file too, throws: a query that ended early would read as fewer rows.
void readDirectly(const QString& path, const QString& sql,
                  const std::function<void(sqlite3_stmt*)>& eachRow);
void writeDirectly(const QString& path, const QString& sql);

// The rows a query gives, a line each, values split by '|', NULL as "<null>".
QString readBack(const QString& path, const QString& sql);

}  // namespace kelvara::test
