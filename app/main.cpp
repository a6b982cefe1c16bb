#include <QApplication>
#include <QCoreApplication>
#include <csignal>

#include "app/FrmKelvara.h"
#include "app/Startup.h"
#include "app/StopSignalClose.h"
#include "batch/BatchMode.h"
#include "batch/ProgramFolder.h"
#include "db/erp/EngineLockFolder.h"
#include "db/erp/FirebirdClient.h"
#include "util/StopSignals.h"

namespace {

// The first code of the program's own that runs, before any library's initialisation: a stop
// signal from then on waits for the program's handlers.
void holdStopSignalsAtStart(int, char**, char**) { kelvara::holdStopSignals(); }
[[gnu::section(".preinit_array"),
  gnu::used]] void (*const holdAtStart)(int, char**, char**) = holdStopSignalsAtStart;

}  // namespace

int main(int argc, char** argv) {
    // Past a file-size limit a write then fails as an error (the database's too), not a kill.
    std::signal(SIGXFSZ, SIG_IGN);
    kelvara::useOwnEngineLockFolder();
    // Read before any application object exists, since the window needs the one with widgets.
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    // Steps on the command line run without a window, so scheduled runs need no display.
    if (!kelvara::opensWindow(arguments)) {
        const QCoreApplication application(argc, argv);
        return kelvara::leaveProcess(kelvara::runBatch(QCoreApplication::arguments().mid(1)));
    }
    QApplication application(argc, argv);
    // Before the ERP client library is loaded. SIGTERM (and Ctrl+C in the terminal) closes the
    // window as its close button does, once the running handler has ended.
    kelvara::installStopSignalHandlers(kelvara::StopSignalUse::NotifyOnly);
    kelvara::StopSignalClose stopSignals;
    const std::unique_ptr<QWidget> FormKelvara = kelvara::buildMainWindow([&arguments] {
        return std::make_unique<kelvara::TFormKelvara>(
            kelvara::programFolder(arguments.value(1), QCoreApplication::applicationDirPath()));
    });
    if (!FormKelvara) return 1;
    // Stopped during a start-up box: the window never opens.
    if (stopSignals.requested()) return 0;
    stopSignals.setWindow(FormKelvara.get());
    FormKelvara->show();  // FormShow runs once the window is painted
    return application.exec();
}
