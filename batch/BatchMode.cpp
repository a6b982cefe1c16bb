#include "batch/BatchMode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <vector>

#include "batch/ProgramFolder.h"
#include "batch/Tabs.h"
#include "db/erp/ErpConnection.h"
#include "db/erp/ErpQuery.h"
#include "db/packing/PackingConnection.h"
#include "db/packing/PackingDataSet.h"
#include "export/ClearTable.h"
#include "export/ProgressDisplay.h"
#include "export/TextExport.h"
#include "import/ImportCommand.h"
#include "text/Regional.h"
#include "util/Clock.h"
#include "util/Error.h"
#include "util/ErrorText.h"
#include "util/StopSignals.h"

namespace kelvara {

namespace {

enum class Command { Import, Export, Clear };

constexpr QStringView kFolderOption = u"--folder";

// Each step has one option, which follows it.
struct CommandName {
    Command command;
    QStringView name;
    QStringView option;
};

constexpr std::array<CommandName, 3> kCommands = {{
    {Command::Import, u"import", u"--date"},
    {Command::Export, u"export", u"--header"},
    {Command::Clear, u"clear", u"--yes"},
}};

struct Step {
    const CommandName* command;
    const TabTable* table;
    bool optionGiven = false;
    QString date;  // --date's text

    QString label() const { return command->name.toString() + u' ' + QLatin1String(table->name); }
};

const CommandName* commandNamed(const QString& name) {
    for (const CommandName& command : kCommands) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

QString usage(const RegionalSettings& regional, const Clock& clock) {
    const QString today = formatDateBoxDate(clock.now().date(), regional);
    return QStringLiteral(
               "Usage: %1 STEP [STEP...]\n"
               "       %1 --help | --version\n"
               "Runs the window's commands without a window, in the order given, and stops at\n"
               "the first error. Without steps the window opens.\n"
               "\n"
               "--folder DIR, with steps or without, names the program folder, which holds\n"
               "dblink.udl, dbxconnections.ini, dbxdrivers.ini, kelvara.ini and txt/. Without\n"
               "it: the program's own folder when that holds dblink.udl, else\n"
               "$XDG_DATA_HOME/kelvara (~/.local/share/kelvara).\n"
               "\n"
               "Steps (TABLE is items, stores or orders; an option follows its step):\n"
               "  import TABLE [--date TEXT]  fill the packing table from the ERP database;\n"
               "                              TEXT is the work orders' date as the date box\n"
               "                              holds it (default today, %2)\n"
               "  export TABLE [--header]     write the packing table as a text file, with the\n"
               "                              column titles first when --header is given\n"
               "  clear TABLE --yes           delete every row of the packing table\n"
               "\n"
               "Options (anywhere among the steps):\n"
               "  --erp-timeout SECONDS       end a step when the ERP server has sent nothing for\n"
               "                              that long (default %3)\n"
               "\n"
               "SIGINT and SIGTERM end the running step; what was stored stays stored.\n"
               "Exit status: 0 done, 1 a step failed, 2 wrong arguments, 130 SIGINT,\n"
               "143 SIGTERM.\n"
               "Example: %1 import items export items import orders --date %2 export orders\n")
        .arg(QCoreApplication::applicationName(), today)
        .arg(ErpConnection::kDefaultAnswerTimeout);
}

// Takes --erp-timeout and its value out of arguments; returns why they are wrong, or empty.
QString takeErpTimeout(QStringList& arguments, int& seconds) {
    const QString option = QStringLiteral("--erp-timeout");
    bool given = false;
    for (qsizetype i = arguments.indexOf(option); i >= 0; i = arguments.indexOf(option, i)) {
        if (given) return QStringLiteral("%1 given twice").arg(option);
        given = true;
        bool number = false;
        const int value = i + 1 < arguments.size() ? arguments[i + 1].toInt(&number) : 0;
        if (!number || value < 1) {
            return QStringLiteral("%1 needs a number of seconds, 1 or more").arg(option);
        }
        seconds = value;
        arguments.remove(i, 2);
    }
    return {};
}

// The reason the arguments are wrong, or empty when steps and folder hold what they ask for.
QString parseSteps(const QStringList& arguments, QChar dateSeparator, std::vector<Step>& steps,
                   QString& folder) {
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // The one option of the whole run, wherever it stands.
        if (argument == kFolderOption) {
            if (!folder.isEmpty()) return QStringLiteral("--folder given twice");
            if (i + 1 == arguments.size() || arguments[i + 1].isEmpty()) {
                return QStringLiteral("--folder needs a folder");
            }
            folder = arguments[++i];
            continue;
        }
        if (const CommandName* command = commandNamed(argument)) {
            if (i + 1 == arguments.size()) {
                return QStringLiteral("%1: the table is missing").arg(argument);
            }
            const QString& name = arguments[++i];
            const TabTable* table = tabTableNamed(name);
            if (!table) {
                return QStringLiteral("%1: unknown table \"%2\" (items, stores or orders)")
                    .arg(argument, name);
            }
            steps.push_back(Step{command, table, false, {}});
            continue;
        }
        if (steps.empty() || !argument.startsWith(u"--")) {
            return QStringLiteral("unknown step \"%1\"").arg(argument);
        }
        Step& step = steps.back();
        if (argument != step.command->option) {
            return QStringLiteral("%1: unknown option \"%2\"").arg(step.label(), argument);
        }
        if (step.optionGiven) {
            return QStringLiteral("%1: %2 given twice").arg(step.label(), argument);
        }
        step.optionGiven = true;
        if (step.command->command == Command::Import) {
            if (i + 1 == arguments.size()) {
                return QStringLiteral("%1: --date needs a text").arg(step.label());
            }
            step.date = arguments[++i];
            if (checkDateBoxText(step.date, dateSeparator) == DateBoxText::NotHoldable) {
                return QStringLiteral("%1: --date \"%2\" is no date box text (YYYY%3MM%3DD)")
                    .arg(step.label(), step.date, dateSeparator);
            }
        }
    }
    if (steps.empty()) return QStringLiteral("no step given");
    for (const Step& step : steps) {
        if (step.command->command == Command::Clear && !step.optionGiven) {
            return QStringLiteral("%1: refused without --yes, nothing deleted").arg(step.label());
        }
    }
    return {};
}

void print(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// "<step>: <the error box's text>" on one line: a log keeps one record per error, so the lines
// of a message (the ERP server's come in several) are joined by a blank.
void printStepError(const Step& step, const QString& message) {
    QString text = standardErrorText(message);
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace(u'\n', u' ');
    print(stderr, step.label() + QStringLiteral(": ") + text + u'\n');
}

QString rowsText(int rows) {
    return rows == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(rows);
}

// The rows a step has done, on standard error when that is a terminal, rewritten in place and
// erased when the step ends, so that the step's own line or its error stands alone.
class StepProgress {
public:
    explicit StepProgress(QString label)
        : label_(std::move(label)), onTerminal_(isatty(STDERR_FILENO) == 1) {}
    ~StepProgress() { erase(); }
    StepProgress(const StepProgress&) = delete;
    StepProgress& operator=(const StepProgress&) = delete;

    int rows() const { return rows_; }
    void advance() { setRows(rows_ + 1); }
    void setRows(int rows) {
        rows_ = rows;
        // Often enough to watch, seldom enough not to slow the step.
        if (!onTerminal_ || (shown_.isValid() && shown_.elapsed() < 100)) return;
        shown_.start();
        const QString line = label_ + QStringLiteral(": ") + rowsText(rows_);
        print(stderr, u'\r' + line);
        shownLength_ = line.size();
    }
    void erase() {
        if (shownLength_ == 0) return;
        print(stderr, u'\r' + QString(shownLength_, u' ') + u'\r');
        shownLength_ = 0;
    }

private:
    QString label_;
    bool onTerminal_;
    int rows_ = 0;
    QElapsedTimer shown_;
    qsizetype shownLength_ = 0;
};

// What the export reports of its walk, shown as the step's progress.
class StepProgressDisplay final : public ProgressDisplay {
public:
    explicit StepProgressDisplay(StepProgress& progress) : progress_(progress) {}
    void setMaximum(int) override {}
    int position() const override { return progress_.rows(); }
    // Told of every row: where the export's walk hears of a stop signal.
    void setPosition(int position) override {
        throwIfStopped();
        progress_.setRows(position);
    }

private:
    StepProgress& progress_;
};

// The connections file holds the ERP password: one line when other users may read or change it;
// the run goes on, as the window's does.
void warnOfOpenConnectionsFile(const QString& programFolder) {
    const QString path = QDir(programFolder).absoluteFilePath(QStringLiteral("dbxconnections.ini"));
    struct stat file {};
    if (::stat(QFile::encodeName(path).constData(), &file) != 0 || (file.st_mode & 077) == 0) {
        return;
    }
    print(stderr, QStringLiteral("%1: warning: \"%2\" holds the ERP password and other users may "
                                 "read or change it: chmod 600 \"%2\"\n")
                      .arg(QCoreApplication::applicationName(), path));
}

// The window's components without the window, under the same names, so that messages read alike.
class Batch {
public:
    Batch(const QString& programFolder, const RegionalSettings& regional, const Clock& clock,
          int erpTimeout, bool onlyReads)
        : programFolder_(programFolder),
          regional_(regional),
          clock_(clock),
          SQLConnection1(programFolder_),
          ClientDataSet1(SQLConnection1, QStringLiteral("ClientDataSet1"), regional_),
          ADOConnection1(QStringLiteral("ADOConnection1")),
          ADODataSet1(ADOConnection1, QStringLiteral("ADODataSet1")) {
        SQLConnection1.setAnswerTimeout(erpTimeout);
        // As the window's creation connects.
        ADOConnection1.setConnectionString(packingConnectionString(programFolder_));
        ADOConnection1.setReadOnly(onlyReads);
        ADOConnection1.open();
    }

    // Runs one step as its button would, on the table its tab opens; returns what it did.
    QString run(const Step& step) {
        StepProgress progress(step.label());
        const QString done = runCommand(step, progress);
        progress.erase();
        return step.label() + QStringLiteral(": ") + done + u'\n';
    }

private:
    QString runCommand(const Step& step, StepProgress& progress) {
        const TabTable& table = *step.table;
        // Connections to the data set's signals last for this step only.
        const QObject listening;
        switch (step.command->command) {
            case Command::Import: {
                const QString dateText = step.optionGiven
                                             ? step.date
                                             : formatDateBoxDate(clock_.now().date(), regional_);
                if (checkDateBoxText(dateText, regional_.dateSeparator) ==
                    DateBoxText::RequiredDigitMissing) {
                    throw Error(invalidMaskInputMessage());
                }
                openTable(table);
                // A post brings the data set back to browsing from editing or inserting.
                DataSetState last = ADODataSet1.state();
                QObject::connect(
                    &ADODataSet1, &PackingDataSet::stateChanged, &listening,
                    [&](DataSetState state) {
                        if (state == DataSetState::Browse && last != DataSetState::Browse) {
                            progress.advance();
                        }
                        last = state;
                    });
                ImportSources sources{ClientDataSet1, ADODataSet1, dateText, clock_};
                const int rows = runImport(table.tabIndex, sources);
                return rowsText(rows) + QStringLiteral(" written to ") +
                       QLatin1String(table.tableName);
            }
            case Command::Export: {
                openTable(table);
                StepProgressDisplay display(progress);
                const QString path =
                    exportCurrentTable(table.tabIndex, ADODataSet1, step.optionGiven, display,
                                       programFolder_, clock_, regional_);
                return rowsText(progress.rows()) + QStringLiteral(" written to ") +
                       QDir::toNativeSeparators(path);
            }
            case Command::Clear: {
                openTable(table);
                QObject::connect(&ADODataSet1, &PackingDataSet::rowRemoved, &listening,
                                 [&](int) { progress.advance(); });
                // --yes is the Yes of the window's question.
                const int rows = clearCurrentTable(
                    table.tabIndex, ADODataSet1, [&step] { return step.optionGiven; },
                    ClearRows::AsStored);
                return rowsText(rows) + QStringLiteral(" deleted from ") +
                       QLatin1String(table.tableName);
            }
        }
        return {};
    }

    // As the tab change opens it.
    void openTable(const TabTable& table) {
        ADODataSet1.close();
        ADODataSet1.setCommandText(table.tabChangeCommandText);
        ADODataSet1.open();
    }

    QString programFolder_;
    RegionalSettings regional_;
    const Clock& clock_;
    ErpConnection SQLConnection1;
    ErpQuery ClientDataSet1;
    PackingConnection ADOConnection1;
    PackingDataSet ADODataSet1;
};

}  // namespace

DateBoxText checkDateBoxText(QStringView text, QChar dateSeparator) {
    if (text.size() != 10 || text[4] != dateSeparator || text[7] != dateSeparator) {
        return DateBoxText::NotHoldable;
    }
    bool yearComplete = true;
    for (const auto& [start, length] : {std::pair{0, 4}, {5, 2}, {8, 2}}) {
        // The box puts blanks ahead of the digits entered, never after them.
        bool digitSeen = false;
        for (const QChar c : text.sliced(start, length)) {
            if (c == u' ') {
                if (digitSeen) return DateBoxText::NotHoldable;
                if (start == 0) yearComplete = false;
            } else if (c >= u'0' && c <= u'9') {
                digitSeen = true;
            } else {
                return DateBoxText::NotHoldable;
            }
        }
    }
    return yearComplete ? DateBoxText::Complete : DateBoxText::RequiredDigitMissing;
}

bool opensWindow(const QStringList& arguments) {
    return arguments.isEmpty() ||
           (arguments.size() == 2 && arguments[0] == kFolderOption && !arguments[1].isEmpty());
}

int runBatch(const QStringList& givenArguments) {
    // Before the ERP client library is loaded, which then leaves these signals to us.
    installStopSignalHandlers(StopSignalUse::EndTheWork);
    // A reader of standard output that goes away (| head -1) ends no step: the lines are lost,
    // the steps go on, the exit status tells how they went.
    std::signal(SIGPIPE, SIG_IGN);
    const RegionalSettings regional = RegionalSettings::fromSystem();
    const SystemClock clock;
    if (givenArguments.contains(QStringLiteral("--help"))) {
        print(stdout, usage(regional, clock));
        return 0;
    }
    if (givenArguments.contains(QStringLiteral("--version"))) {
        print(stdout,
              QCoreApplication::applicationName() + u' ' + QStringLiteral(KELVARA_VERSION) + u'\n');
        return 0;
    }
    QStringList arguments = givenArguments;
    int erpTimeout = ErpConnection::kDefaultAnswerTimeout;
    std::vector<Step> steps;
    QString folder;
    QString wrong = takeErpTimeout(arguments, erpTimeout);
    if (wrong.isEmpty()) wrong = parseSteps(arguments, regional.dateSeparator, steps, folder);
    if (!wrong.isEmpty()) {
        print(stderr, QCoreApplication::applicationName() + QStringLiteral(": ") + wrong +
                          QStringLiteral("\n") + usage(regional, clock));
        return 2;
    }
    // As the window's event dispatch: an error ends the run with the standard error box's text,
    // behind the step it ended; one while connecting, before any step, counts as the first step's.
    const Step* running = &steps.front();
    setStopLabel(running->label());
    try {
        const QString folderPath = programFolder(folder, QCoreApplication::applicationDirPath());
        const auto stepsOf = [&steps](Command command) {
            return static_cast<std::size_t>(std::count_if(
                steps.begin(), steps.end(),
                [command](const Step& step) { return step.command->command == command; }));
        };
        if (stepsOf(Command::Import) > 0) warnOfOpenConnectionsFile(folderPath);
        // Exports alone only read, also where nothing can be written.
        Batch batch(folderPath, regional, clock, erpTimeout,
                    stepsOf(Command::Export) == steps.size());
        for (const Step& step : steps) {
            running = &step;
            setStopLabel(step.label());
            throwIfStopped();
            print(stdout, batch.run(step));
        }
        return 0;
    } catch (const Interrupted& interrupted) {
        setStopLabel({});
        printStepError(*running, interrupted.message());
        return interrupted.exitStatus();
    } catch (const SilentAbort&) {
    } catch (const Error& error) {
        printStepError(*running, error.message());
    } catch (const std::exception& error) {
        printStepError(*running, QString::fromUtf8(error.what()));
    }
    return 1;
}

}  // namespace kelvara
