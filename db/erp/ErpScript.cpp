/*
 * Creates a new Firebird database and runs a script of statements in it. splitStatements cuts the
 * script at its terminator, outside quotes and comments. createErpDatabase refuses a file that
 * already exists, creates the database as SYSDBA and runs each statement in a read-write
 * transaction, committing and starting a new one after every DDL statement. A last commit and a
 * detach end the run. erpTablesScript reads the bundled tables script from the program's resources
 * as UTF-8.
 */
#include "db/erp/ErpScript.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "db/erp/EngineLockFolder.h"
#include "db/erp/FirebirdClient.h"
#include "db/erp/FirebirdStatement.h"
#include "text/CodePage.h"
#include "util/Error.h"

namespace kelvara {

namespace {

// Splits a script into statements at its terminator, outside quotes and comments. "SET TERM x"
// is the script's own command, not sent: it makes x the terminator, for PSQL bodies full of ";".
QStringList splitStatements(const QString& script) {
    QStringList statements;
    QString terminator = QStringLiteral(";");
    QString current;
    // "SET TERM ^ ;" ends at the current ";", and its statement then makes "^" the terminator; a
    // later "SET TERM ; ^" switches back.
    const auto finish = [&] {
        const QString statement = current.trimmed();
        current.clear();
        if (statement.isEmpty()) return;
        static const QString setTerm = QStringLiteral("SET TERM ");
        if (statement.startsWith(setTerm, Qt::CaseInsensitive)) {
            terminator = statement.mid(setTerm.size()).trimmed();
        } else {
            statements.append(statement);
        }
    };
    for (qsizetype i = 0; i < script.size();) {
        const QChar c = script[i];
        const QStringView rest = QStringView(script).mid(i);
        // A quoted run is copied whole, quotes included, up to the matching quote; a doubled quote
        // inside works as two adjacent runs, and an unclosed one runs to the end.
        if (c == u'\'' || c == u'"') {
            qsizetype end = script.indexOf(c, i + 1);
            end = end < 0 ? script.size() : end + 1;
            current += QStringView(script).mid(i, end - i);
            i = end;
        } else if (rest.startsWith(u"--") || rest.startsWith(u"/*")) {
            // Comments are dropped, so that one may stand ahead of a SET TERM.
            const bool line = rest.startsWith(u"--");
            const qsizetype end =
                script.indexOf(line ? QStringLiteral("\n") : QStringLiteral("*/"), i + 2);
            // The comment becomes a space, so the words on either side of it stay apart.
            current += u' ';
            // A line comment also consumes its newline; an unclosed comment ends the scan.
            i = end < 0 ? script.size() : end + (line ? 1 : 2);
        } else if (rest.startsWith(terminator)) {
            finish();
            i += terminator.size();
        } else {
            current += c;
            ++i;
        }
    }
    // Text after the last terminator still counts as a statement.
    finish();
    return statements;
}

}  // namespace

void createErpDatabase(const QString& clientLibrary, const QString& databasePath,
                       const QString& scriptText) {
    if (QFileInfo::exists(databasePath)) {
        throw Error(QStringLiteral("Database file '%1' already exists").arg(databasePath));
    }
    const QStringList statements = splitStatements(scriptText);
    FirebirdClient client(clientLibrary);
    if (opensInProcess(QFile::encodeName(databasePath))) prepareEngineLockFolder();
    client.create(QFile::encodeName(databasePath), QByteArrayLiteral("SYSDBA"));
    // Held by pointer so that a new transaction can replace a committed one; if a statement
    // throws, the transaction's destructor rolls it back.
    auto transaction =
        std::make_unique<FirebirdTransaction>(client, FirebirdTransaction::Kind::ReadWrite);
    for (const QString& text : statements) {
        int type = 0;
        {
            FirebirdStatement statement(client, *transaction, toAnsi(text));
            statement.execute({});
            type = statement.type();
        }
        // Later statements may use what this one defined, which takes effect at commit.
        if (type == isc_info_sql_stmt_ddl) {
            transaction->commit();
            transaction =
                std::make_unique<FirebirdTransaction>(client, FirebirdTransaction::Kind::ReadWrite);
        }
    }
    // Commits whatever followed the last DDL statement, then detaches explicitly so that a failed
    // detach is reported.
    transaction->commit();
    client.detach();
}

QString erpTablesScript() {
    QFile file(QStringLiteral(":/db/schema/erp-tables.sql"));
    // A missing resource fails here with the file's error text.
    if (!file.open(QIODevice::ReadOnly)) throw Error(file.errorString());
    return QString::fromUtf8(file.readAll());
}

}  // namespace kelvara
