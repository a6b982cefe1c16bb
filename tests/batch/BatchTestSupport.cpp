/*
 * Helpers for the batch tests. BatchFolder lays out a program folder with a copy of the
 * executable, an ERP database with the files that name it, and the txt export folder, and reads
 * the exports back. runProgram, runAsUser and runProgramsAtOnce start the program through QProcess
 * with the display variables removed and the temporary folder as the working directory, wait for
 * it, and return its exit code and UTF-8 outputs. tableRows reads a packing table through SQLite
 * directly, so comparisons do not go through the program's own database code.
 */
#include "BatchTestSupport.h"

#include <sqlite3.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <memory>
#include <stdexcept>

#include "support/DirectSqlite.h"
#include "support/ErpFixture.h"

namespace kelvara::test {

BatchFolder::BatchFolder(const QString& packingSql, const QString& erpSql)
    : ProgramFolder(packingSql) {
    // A copy, not a link: the program takes its folder from its own path.
    if (!QFile::copy(QStringLiteral(KELVARA_EXECUTABLE), program())) {
        throw std::runtime_error("cannot copy the program");
    }
    // The ERP database is named erp in the folder, matching erpDatabase() below.
    writeErpConfig(path(), createErpDatabase(path(), QStringLiteral("erp"), erpSql));
    QDir(path()).mkdir(QStringLiteral("txt"));
}

QString BatchFolder::program() const { return path() + QStringLiteral("/kelvara"); }

QString BatchFolder::erpDatabase() const { return path() + QStringLiteral("/erp.fdb"); }

// Empty if the folder no longer exists.
QString BatchFolder::canonicalPath() const { return QFileInfo(path()).canonicalFilePath(); }

QStringList BatchFolder::exportFiles() const {
    return QDir(path() + QStringLiteral("/txt")).entryList(QDir::Files, QDir::Name);
}

QByteArray BatchFolder::exportFile(const QString& name) const {
    QFile file(path() + QStringLiteral("/txt/") + name);
    // A marker instead of an empty array, so a missing file never equals an empty export.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

namespace {

void startProgram(QProcess& process, const QString& program, const QStringList& arguments,
                  const std::function<void()>& inChild,
                  const std::function<void(QProcessEnvironment&)>& adjust = {}) {
    // Display variables are removed before adjust runs, so a caller could set them again.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        environment.remove(QString::fromLatin1(name));
    }
    if (adjust) adjust(environment);
    process.setProcessEnvironment(environment);
    // A working directory other than the program folder, so finding the folder through the current
    // directory would show up as a failure.
    process.setWorkingDirectory(QDir::tempPath());
    // The modifier runs in the child after the fork and before the program is executed.
    if (inChild) process.setChildProcessModifier(inChild);
    process.start(program, arguments);
}

BatchRun finish(QProcess& process) {
    // Waits without a time limit; a crash or kill throws, since its exit code would mean nothing.
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit) {
        throw std::runtime_error("the program did not end normally: " +
                                 process.errorString().toStdString());
    }
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

}  // namespace

BatchRun runProgram(const QString& program, const QStringList& arguments,
                    const std::function<void()>& inChild,
                    const std::function<void(QProcessEnvironment&)>& adjust) {
    QProcess process;
    startProgram(process, program, arguments, inChild, adjust);
    return finish(process);
}

BatchRun runAsUser(const TestUser& user, const QString& program, const QStringList& arguments) {
    // becomeUser supplies the child-side step that switches to the user before the program starts.
    return runProgram(program, arguments, becomeUser(user), [](QProcessEnvironment& environment) {
        environment.remove(QStringLiteral("FIREBIRD"));
        environment.remove(QStringLiteral("FIREBIRD_LOCK"));
    });
}

std::vector<BatchRun> runProgramsAtOnce(const std::vector<ProgramRun>& runs) {
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const ProgramRun& run : runs) {
        processes.push_back(std::make_unique<QProcess>());
        // Every process is started before any is waited for, so the runs overlap; results come
        // back in the order of runs.
        startProgram(*processes.back(), run.program, run.arguments, {});
    }
    std::vector<BatchRun> results;
    for (const auto& process : processes) results.push_back(finish(*process));
    return results;
}

QString thisProcessText() {
    return QStringLiteral("%1 (process %2, user root)")
        .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName().left(15))
        .arg(QCoreApplication::applicationPid());
}

QStringList tableRows(const QString& database, const QString& table) {
    QStringList rows;
    // The name is bracketed so the keyword table order can be read.
    readDirectly(database, QStringLiteral("select * from [%1] order by rowid").arg(table),
                 [&](sqlite3_stmt* statement) {
                     QStringList values;
                     for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                         // The type before the text, which may convert the value.
                         const int type = sqlite3_column_type(statement, column);
                         const auto* text =
                             reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
                         // Each value becomes its SQLite type code, a colon, and its text. For
                         // example the integer 1 gives "1:1", the text 'kept' gives "3:kept", and
                         // NULL gives "5:" because its text pointer is null.
                         values << QString::number(type) + u':' +
                                       QString::fromUtf8(text ? text : "");
                     }
                     // Values are joined with '|', one string per row, in rowid order.
                     rows << values.join(u'|');
                 });
    return rows;
}

}  // namespace kelvara::test
