#pragma once

#include <sys/types.h>

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "../app/AppTestSupport.h"
#include "support/TestUser.h"

namespace kelvara::test {

// A program folder as the program finds it beside itself: a copy of the program, the packing
// database (the packing tables plus packingSql) with its data link file, the ERP database made
// from erpSql with the connection files naming it, and the "txt" folder exports fall back to.
class BatchFolder : public ProgramFolder {
public:
    explicit BatchFolder(const QString& packingSql = {}, const QString& erpSql = {});
    QString program() const;
    QString erpDatabase() const;
    // The folder as the program sees its own: links resolved.
    QString canonicalPath() const;
    QStringList exportFiles() const;  // names in txt/, sorted
    QByteArray exportFile(const QString& name) const;
};

struct BatchRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs program with arguments, with no display in its environment and another working
// directory; inChild runs in the child before the program starts.
// adjust changes the environment the program starts with.
BatchRun runProgram(const QString& program, const QStringList& arguments,
                    const std::function<void()>& inChild = {},
                    const std::function<void(QProcessEnvironment&)>& adjust = {});

struct ProgramRun {
    QString program;
    QStringList arguments;
};
// Starts every run at once, as a scheduler and an operator might, and waits for them all.
std::vector<BatchRun> runProgramsAtOnce(const std::vector<ProgramRun>& runs);

// How a refusal names this process, run as root: "test_batch (process <pid>, user root)".
QString thisProcessText();

// Runs program as that user, with the environment a run of that user starts with: without the
// tests' own Firebird folders, which are root's.
BatchRun runAsUser(const TestUser& user, const QString& program, const QStringList& arguments);

// Every value of every row of a packing table, in stored order, each with its storage type.
QStringList tableRows(const QString& database, const QString& table);

}  // namespace kelvara::test
